# The password server: its dialogue piped in, and through a real launcher.
