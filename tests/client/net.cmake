# Service API client, query cache, hosted service client, session, presence.
foreach(name api cache session)
    qt_add_executable(tst_net_${name} ${CMAKE_CURRENT_LIST_DIR}/net/tst_net_${name}.cpp)
    target_include_directories(tst_net_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net)
    target_link_libraries(tst_net_${name} PRIVATE tolvan_client Qt6::Test Qt6::WebSockets)
    add_test(NAME client_net_${name} COMMAND tst_net_${name})
    set_tests_properties(client_net_${name} PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endforeach()
