# The client document the launcher carries (ORVIK_CLIENT_DOCUMENT_FILE). The repository's own
# copy is a development stand-in whose two client-jar digests are placeholders (forty zeros): a
# build carrying it can install everything but those two jars, and says so when it fails on
# them. A release build (ORVIK_RELEASE) refuses to be made with placeholders.
set(ORVIK_PLACEHOLDER_DIGEST "0000000000000000000000000000000000000000")
file(READ "${ORVIK_CLIENT_DOCUMENT_FILE}" _orvik_client_document)
string(FIND "${_orvik_client_document}" "\"${ORVIK_PLACEHOLDER_DIGEST}\"" _orvik_placeholder_at)
if(_orvik_placeholder_at EQUAL -1)
  set(ORVIK_CLIENT_DOCUMENT_IS_PLACEHOLDER OFF)
else()
  set(ORVIK_CLIENT_DOCUMENT_IS_PLACEHOLDER ON)
  if(ORVIK_RELEASE)
    message(FATAL_ERROR
      "${ORVIK_CLIENT_DOCUMENT_FILE} still carries placeholder digests for the client's jars. "
      "A release embeds the publisher's document: -DORVIK_CLIENT_DOCUMENT_FILE=/path/to/OrvikClient.json")
  endif()
  message(STATUS "Client document: development stand-in with placeholder digests (${ORVIK_CLIENT_DOCUMENT_FILE})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVIK_CLIENT_DOCUMENT_FILE}")
