# Stories that still fail through a server, left out of the remote runs
# until their faults are mended; each list is a gtest filter of one file,
# set as ZUB_KNOWN_FORK_<file> or ZUB_KNOWN_EXT_<file>. Differences that a
# server connection must have are asserted in the stories themselves
# (local_or_remote, SKIP_IF_REMOTE with the reason), not listed here.
