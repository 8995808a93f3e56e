// The shared library is the adapter archive, whole (see CMakeLists.txt).
