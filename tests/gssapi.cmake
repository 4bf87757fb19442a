# GSS-API: the packet buffer, and a throwaway Kerberos realm on 127.0.0.1.
