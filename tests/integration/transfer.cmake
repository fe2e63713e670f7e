# Send / Receive runs of the velmar tool against vlmp-testd over loopback,
# each inside a private D-Bus session with a throw-away keyring.
foreach(scenario exchange proxy faults refused check abort)
  add_test(NAME transfer_${scenario}
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                   bash ${CMAKE_SOURCE_DIR}/tests/integration/transfer_test.sh
                   $<TARGET_FILE:velmar> $<TARGET_FILE:vlmp-testd> ${scenario})
  set_tests_properties(transfer_${scenario} PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 120 LABELS integration
                       SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
endforeach()
# A hostile or broken server (vlmp-testd's fault options) against the same tool.
foreach(scenario cut swapped garbled altered)
  add_test(NAME hostile_${scenario}
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                   bash ${CMAKE_SOURCE_DIR}/tests/integration/hostile_test.sh
                   $<TARGET_FILE:velmar> $<TARGET_FILE:vlmp-testd> ${scenario})
  set_tests_properties(hostile_${scenario} PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 120 LABELS integration
                       SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
endforeach()
# Send / Receive killed (SIGKILL) at random points of a 50-message reception
# and run again until a run completes: each message filed once, none left on the server.
add_test(NAME transfer_killed
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/integration/keyring_session.sh
                 bash ${CMAKE_SOURCE_DIR}/tests/integration/killed_transfer_test.sh
                 $<TARGET_FILE:velmar> $<TARGET_FILE:vlmp-testd>)
set_tests_properties(transfer_killed PROPERTIES ENVIRONMENT "${VELMAR_TEST_ENV}" TIMEOUT 180 LABELS integration
                     SKIP_RETURN_CODE ${VELMAR_SKIP_EXIT})
