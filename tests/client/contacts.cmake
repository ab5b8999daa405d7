# Contacts, contact requests and groups, against the local service.
if(TARGET tolvan_test_users)
    qt_add_executable(tst_client_contacts ${CMAKE_CURRENT_LIST_DIR}/contacts/tst_contacts.cpp)
    target_link_libraries(tst_client_contacts PRIVATE tolvan_client tolvan_test_users Qt6::Test)
    add_test(NAME client_contacts COMMAND tst_client_contacts)
    set_tests_properties(client_contacts PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endif()
