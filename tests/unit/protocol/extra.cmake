# Included from the top-level test loop for tests/unit/protocol: the Send /
# Receive integration runs against vlmp-testd live beside these unit tests.
include(${CMAKE_SOURCE_DIR}/tests/integration/transfer.cmake)
add_dependencies(test_${name} vlmp-testd)
