# Stories that still fail through a server, left out of the remote runs
# until their faults are mended; each list is a gtest filter of one file,
# set as ZUB_KNOWN_FORK_<file> or ZUB_KNOWN_EXT_<file>. Differences that a
# server connection must have are asserted in the stories themselves
# (local_or_remote, SKIP_IF_REMOTE with the reason), not listed here.

# Through the password server (ZUB_KNOWN_PSERVER_<file>), the differences
# such a connection must have, in stories that do not assert them: the
# server is no child of the client, started by a launcher of its own, and
# works as the account the repository's password file names.
# - the story's environment does not reach the server (EXIT of a taginfo
#   program);
# - the client's file-size limit does not reach the server;
# - zub run as another account (nobody, root) still logs in as the account
#   of the root, which is allowed what that account is;
# - a signal to the client does not reach the server, and the client
#   killed cannot wait for the server's clean-up of its locks;
# - the launcher's command line cannot carry a root with blanks.
set(ZUB_KNOWN_PSERVER_tag_test "Tag.TaginfoSeesEachReportedFileAndCanVeto")
set(ZUB_KNOWN_PSERVER_import_test "Import.FailedVendorCheckinLeavesTheArchiveAndNoLock")
set(ZUB_KNOWN_PSERVER_merge_test "Merge.FailedCheckoutOfANonmergeableFileRestoresTheUserVersion:Join.FailedCopyOfABinaryTargetRestoresTheFileAndCountsAnError")
set(ZUB_KNOWN_PSERVER_admin_test "Admin.GroupRuleLetsNonMembersChangeOnlyTheKeywordMode")
set(ZUB_KNOWN_PSERVER_commit_test "Commit.RootMayNotCommit:CommitKill.KilledCommitsLeaveReadableArchivesAndLoseNoText")
set(ZUB_KNOWN_PSERVER_watch_test "Locks.SignalsDuringWatchOnLeaveNoLocks")
set(ZUB_KNOWN_PSERVER_release_test "ReleaseForReal.CheckIsTheProgramItselfAndNoShellReadsAnything")
