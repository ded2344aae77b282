# The install that the store tests run in a process of its own (to kill it half-way).
add_executable(pack_install_child ${CMAKE_CURRENT_LIST_DIR}/pack_install_child.cpp)
target_include_directories(pack_install_child PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(pack_install_child PRIVATE quorvane_packs quorvane_test_support)
add_dependencies(test_packs_pack_store_test pack_install_child)
