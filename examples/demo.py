"""A first look at kestrix."""
import kestrix

print("kestrix imported:", kestrix.__name__)
