# The schema documents are checked against the wire catalogue, and the schema corpus is replayed through
# Python's jsonschema.
add_test(NAME nimb_protocol_schema_documents
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/schema_documents_test.py DocumentTests)
add_test(NAME nimb_protocol_schema_corpus
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/schema_documents_test.py CorpusTests)
set_tests_properties(nimb_protocol_schema_documents nimb_protocol_schema_corpus PROPERTIES TIMEOUT 300)
