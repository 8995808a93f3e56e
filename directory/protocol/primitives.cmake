# Allocation, string arrays, AVL tree and thread primitives of the front end.
qx_add_library(qxfe_base
  SOURCES fe_alloc.cpp strlist.cpp avltree.cpp sd_thread.cpp
  LIBS qx_base qxldptrace Threads::Threads)

list(APPEND protocol_test_sources fe_alloc_test.cpp strlist_test.cpp avltree_test.cpp sd_thread_test.cpp)
list(APPEND protocol_test_libs qxfe_base)
