qt_add_executable(tst_signin_forms ${CMAKE_CURRENT_LIST_DIR}/signin/tst_forms.cpp)
target_link_libraries(tst_signin_forms PRIVATE tolvan_windows Qt6::Test)
add_test(NAME signin_forms COMMAND tst_signin_forms)
set_tests_properties(signin_forms PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
