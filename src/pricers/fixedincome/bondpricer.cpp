// The plain bond engine.
#include "pricers/fixedincome/bondpricer.hpp"
