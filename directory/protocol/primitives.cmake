# Allocation, string arrays, AVL tree and thread primitives of the front end.
qx_add_library(qxfe_base
  SOURCES fe_alloc.cpp strlist.cpp avltree.cpp sd_thread.cpp
  LIBS qx_base qxldptrace Threads::Threads)

qx_add_test(protocol_primitives_test
  SOURCES fe_alloc_test.cpp strlist_test.cpp avltree_test.cpp sd_thread_test.cpp
  LIBS qxfe_base
  LABELS sanitize
  TIMEOUT 60)
