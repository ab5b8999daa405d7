qt_add_executable(tst_host_stores stores/tst_stores.cpp)
target_link_libraries(tst_host_stores PRIVATE quib_messenger_lib Qt6::Test)
add_test(NAME host_stores COMMAND tst_host_stores)
set_tests_properties(host_stores PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

qt_add_executable(tst_host_startup stores/tst_startup.cpp)
target_link_libraries(tst_host_startup PRIVATE quib_messenger_lib Qt6::Test)
target_compile_definitions(tst_host_startup PRIVATE
    TOLVAN_MESSENGER_EXE="$<TARGET_FILE:tolvan-messenger>")
add_dependencies(tst_host_startup tolvan-messenger)
add_test(NAME host_startup COMMAND tst_host_startup)
set_tests_properties(host_startup PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
