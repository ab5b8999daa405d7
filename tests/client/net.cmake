# Service API client, query cache, hosted service client, session, presence.
foreach(name api cache session)
    qt_add_executable(tst_net_${name} ${CMAKE_CURRENT_LIST_DIR}/net/tst_net_${name}.cpp)
    target_include_directories(tst_net_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net)
    target_link_libraries(tst_net_${name} PRIVATE tolvan_client Qt6::Test Qt6::WebSockets)
    add_test(NAME client_net_${name} COMMAND tst_net_${name})
    set_tests_properties(client_net_${name} PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endforeach()

# Realtime client against an in-test WebSocket service.
qt_add_executable(tst_net_realtime ${CMAKE_CURRENT_LIST_DIR}/net/tst_net_realtime.cpp)
target_include_directories(tst_net_realtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net)
target_link_libraries(tst_net_realtime PRIVATE tolvan_client Qt6::Test Qt6::WebSockets)
add_test(NAME client_net_realtime COMMAND tst_net_realtime)
set_tests_properties(client_net_realtime PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

# Client cores against a real tolvan-server on a loopback port.
qt_add_executable(tst_net_e2e ${CMAKE_CURRENT_LIST_DIR}/net/tst_net_e2e.cpp)
target_include_directories(tst_net_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net)
target_link_libraries(tst_net_e2e PRIVATE tolvan_client tolvan_test_support Qt6::Test)
add_test(NAME client_net_e2e COMMAND tst_net_e2e)
set_tests_properties(client_net_e2e PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}" TIMEOUT 300)
