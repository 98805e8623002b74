// The fuzz targets' workspace watch sees what it must: every kind of change to a watched file or
// folder fails the input, from the kernel's report alone (what every input gets) and in a full
// input's comparison of every watched record; changes in the free folders pass.
//
// Each case runs in a child process with a workspace of its own (a broken rule aborts it); the
// test fails when a change to a watched entry passes or a change to a free one does not.

#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using fuzz_support::Workspace;

struct Case
{
    const char* name;
    bool watched;   // whether the change is to something watched (the check must fail)
    std::function<void (Workspace&)> change;
    // Whether the record of the files shows it too. A file opened for writing and closed with
    // nothing written keeps its size and times: only the kernel's report has it.
    bool recorded = true;
};

void writeText (const juce::File& file, const char* text)
{
    if (! file.replaceWithText (text))
        std::abort();
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "a sentinel file rewritten", true, [] (Workspace& w) { writeText (w.sentinel.getChildFile ("keep.txt"), "changed"); } },
        { "a sentinel file rewritten with its own bytes", true, [] (Workspace& w) { writeText (w.sentinel.getChildFile ("keep.txt"), "sentinel"); } },
        { "a sentinel file appended to", true, [] (Workspace& w) { w.sentinel.getChildFile ("keep.wav").appendText ("x"); } },
        { "a sentinel file opened for writing, nothing written", true, [] (Workspace& w)
          { const int fd = ::open (path (w.sentinel.getChildFile ("keep.TVpreset")).c_str(), O_WRONLY); if (fd >= 0) ::close (fd); },
          false },
        { "a sentinel file's permissions", true, [] (Workspace& w) { ::chmod (path (w.sentinel.getChildFile ("keep.txt")).c_str(), 0400); } },
        { "a sentinel file's times", true, [] (Workspace& w)
          { const timeval times[2] {}; ::utimes (path (w.sentinel.getChildFile ("keep.wav")).c_str(), times); } },
        { "a sentinel file removed", true, [] (Workspace& w) { w.sentinel.getChildFile ("keep.txt").deleteFile(); } },
        { "a sentinel file renamed", true, [] (Workspace& w)
          { w.sentinel.getChildFile ("keep.txt").moveFileTo (w.sentinel.getChildFile ("moved.txt")); } },
        { "a sentinel file replaced through a temporary file", true, [] (Workspace& w)
          { const auto temporary = w.sentinel.getChildFile (".keep.tmp"); writeText (temporary, "new");
            temporary.moveFileTo (w.sentinel.getChildFile ("keep.TVpreset")); } },
        { "a sentinel file moved into a free folder", true, [] (Workspace& w)
          { w.sentinel.getChildFile ("keep.txt").moveFileTo (w.presets.getChildFile ("keep.txt")); } },
        { "a file created in the current folder", true, [] (Workspace& w) { writeText (w.cwd.getChildFile ("new.TVpreset"), "x"); } },
        { "a folder created in home", true, [] (Workspace& w) { w.home.getChildFile ("TorVexel").createDirectory(); } },
        { "a file created in the settings folder", true, [] (Workspace& w)
          { writeText (w.home.getChildFile (".config").getChildFile ("TorVexel_windowsize.txt"), "1x1"); } },
        { "a file created next to the free folders", true, [] (Workspace& w)
          { writeText (w.presets.getParentDirectory().getChildFile ("escaped.TVpreset"), "x"); } },
        { "the preset outside the preset folder rewritten", true, [] (Workspace& w)
          { writeText (w.presets.getParentDirectory().getChildFile ("outside.TVpreset"), "<Parameters/>"); } },
        { "a link created in the workspace", true, [] (Workspace& w)
          { [[maybe_unused]] const auto result = ::symlink ("/tmp", path (w.root.getChildFile ("link")).c_str()); } },

        { "files written in the free folders", false, [] (Workspace& w)
          { writeText (w.presets.getChildFile ("a.TVpreset"), "x"); writeText (w.input.getChildFile ("b.wav"), "x");
            writeText (w.out.getChildFile ("c.wav"), "x"); } },
        { "a folder made and filled in the preset folder", false, [] (Workspace& w)
          { w.presets.getChildFile ("QuarnAudio").createDirectory(); writeText (w.presets.getChildFile ("QuarnAudio").getChildFile ("s.txt"), "1x1"); } },
        { "the system cache appearing in home", false, [] (Workspace& w)
          { w.home.getChildFile (".cache").getChildFile ("fontconfig").createDirectory();
            writeText (w.home.getChildFile (".cache").getChildFile ("fontconfig").getChildFile ("c"), "x"); } },
        { "the sentinel files read", false, [] (Workspace& w)
          { for (const auto* name : { "keep.txt", "keep.wav", "keep.TVpreset" }) [[maybe_unused]] const auto text = w.sentinel.getChildFile (name).loadFileAsString(); } },
    };
    return table;
}

// In the child: the change, then what the snapshot saw, then the check (which aborts on a change).
[[noreturn]] void runCase (const Case& c, bool full)
{
    auto& workspace = Workspace::get();
    workspace.startWatch();
    const auto before = workspace.snapshotWatched();
    c.change (workspace);
    const bool snapshotChanged = workspace.snapshotWatched() != before;
    // The snapshot alone: exit code 3 when it missed a watched change it can see, or saw a free
    // one.
    if (snapshotChanged != (c.watched && c.recorded))
        std::_Exit (3);
    workspace.checkUnchanged ("watch test", full);
    std::exit (0);
}
} // namespace

int main()
{
    // The children's workspaces go to a folder of this run, removed at the end.
    char folder[] = "/tmp/torvexel-watch-test-XXXXXX";
    if (::mkdtemp (folder) == nullptr)
        return 2;
    ::setenv ("TMPDIR", folder, 1);

    int failures = 0;
    for (const auto& c : cases())
    {
        for (const bool full : { false, true })
        {
            std::fflush (nullptr);
            const auto child = ::fork();
            if (child < 0)
                return 2;
            if (child == 0)
            {
                // The report of the expected abort is noise here.
                if (c.watched && ::freopen ("/dev/null", "w", stderr) == nullptr)
                    std::_Exit (4);
                runCase (c, full);
            }

            int status = 0;
            ::waitpid (child, &status, 0);
            const bool aborted = WIFSIGNALED (status) && WTERMSIG (status) == SIGABRT;
            const bool passed = WIFEXITED (status) && WEXITSTATUS (status) == 0;
            const bool snapshotWrong = WIFEXITED (status) && WEXITSTATUS (status) == 3;
            const bool ok = c.watched ? aborted : passed;
            std::printf ("%-4s %-55s %s: %s\n", ok ? "ok" : "FAIL", c.name, full ? "full" : "every input",
                         snapshotWrong ? "the snapshot was wrong" : aborted ? "failed the input" : passed ? "passed" : "ended otherwise");
            failures += ok ? 0 : 1;
        }
    }

    juce::File (folder).deleteRecursively();
    std::printf ("%d of %d checks wrong\n", failures, (int) cases().size() * 2);
    return failures == 0 ? 0 : 1;
}
