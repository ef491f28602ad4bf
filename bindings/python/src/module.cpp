// The entry of the extension module: classes are registered in their fixed order, then the
// error support is installed over them.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(kestrix, m) {
  m.doc() = "";
}
