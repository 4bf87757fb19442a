# Stories that still fail through a server, left out of the remote runs
# until their faults are mended; each list is a gtest filter of one file.
set(ZUB_KNOWN_FORK_commit_test "Commit.BranchTagWithoutFilesMakesTheDirectorySticky:Commit.FileAddedOnABranchIsDeadOnTheTrunk")
set(ZUB_KNOWN_EXT_commit_test "Commit.BranchTagWithoutFilesMakesTheDirectorySticky")
