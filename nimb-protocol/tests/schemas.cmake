# The schema documents are checked against the wire catalogue, and the schema corpus is replayed through
# Python's jsonschema (Debian's python3-jsonschema, hence the system interpreter).
add_test(NAME nimb_protocol_schema_documents
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/schema_documents_test.py DocumentTests)
add_test(NAME nimb_protocol_schema_corpus
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/schema_documents_test.py CorpusTests)
set_tests_properties(nimb_protocol_schema_documents nimb_protocol_schema_corpus PROPERTIES TIMEOUT 300)
