# GSS-API: the packet buffer, the client's side of the token dialogue, and a
# throwaway Kerberos realm on 127.0.0.1 (tests/cli/kdc_fixture.sh).
zub_unit_test(packet_buffer_test zubruntime)
zub_unit_test(gserver_client_test zubprotocol)
# The :gserver: stories speak the client's end themselves too.
target_link_libraries(cli_gserver_test PRIVATE ${GSSAPI_LIBRARY} ${KRB5_LIBRARY})
