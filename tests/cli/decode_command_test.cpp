/*
 * Runs the morvale-cli binary as a child process and checks its decode command against expected
 * output files in the protocol test data. RunCli spawns the program with standard input opened
 * from a file and standard output and error sent to temporary files, waits for it, and returns the
 * exit status and both texts. The tests feed binary frame files by path or on standard input and
 * compare the JSON lines printed. They also check the diagnostics on standard error, and the exit
 * statuses for usage errors, help and version.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace {

// The trailing slash lets each file name be appended directly, e.g. kData + "decode_vectors.bin".
const std::string kData = std::string(MORVALE_TEST_DATA) + "/protocol/";

// A missing file gives an empty string rather than a failure, so callers that need content assert
// it is non-empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// status stays -1 when the spawn fails, so no test expecting 0 or 2 passes by accident.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs morvale-cli with the given arguments, standard input read from stdinPath.
CliResult RunCli(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    // mkstemp rewrites the XXXXXX in place and creates the file; closing it at once leaves an
    // empty file the child reopens by name.
    char outPath[] = "/tmp/morvale-cli-out-XXXXXX";
    char errPath[] = "/tmp/morvale-cli-err-XXXXXX";
    close(mkstemp(outPath));
    close(mkstemp(errPath));

    // The char* pointers point into argvText, which must stay alive until posix_spawn returns; the
    // list ends with nullptr as execve requires.
    std::vector<std::string> argvText = {MORVALE_CLI};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC without O_CREAT works only because mkstemp already created both output files.
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    CliResult run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal is reported as 128 plus the signal number, as shells do;
        // SIGKILL (9) gives 137.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Both files are read only after waitpid, so every write of the child is in them.
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath);
    unlink(errPath);
    return run;
}

TEST(DecodeCommand, PrintsOneJsonObjectPerPacketFromFileOrStdin) {
    const std::string expected = ReadFile(kData + "decode_vectors.jsonl");
    ASSERT_FALSE(expected.empty());

    CliResult fromFile = RunCli({"decode", kData + "decode_vectors.bin"});
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out, expected);
    // The message packet's constructor announces itself; nothing else is logged.
    EXPECT_NE(fromFile.err.find("[InPacket] L2     InVisitorMsgPacket\n"), std::string::npos) << fromFile.err;
    EXPECT_EQ(fromFile.err.find("Error"), std::string::npos) << fromFile.err;

    // Both no file argument and "-" mean standard input; the same binary file is fed there.
    for (std::vector<std::string> args : {std::vector<std::string>{"decode"}, {"decode", "-"}}) {
        CliResult fromStdin = RunCli(args, kData + "decode_vectors.bin");
        EXPECT_EQ(fromStdin.status, 0);
        EXPECT_EQ(fromStdin.out, expected);
    }
}

// One frame of every wire kind (and two unlisted types), each line of the expected output written
// out by hand from the frame format; compared line by line so a failure names the packet.
TEST(DecodeCommand, EveryKindMatchesHandWrittenVectors) {
    std::istringstream expected(ReadFile(kData + "decode_every_kind.jsonl"));
    CliResult run = RunCli({"decode", kData + "decode_every_kind.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
    std::istringstream actual(run.out);
    std::string want;
    std::string got;
    int line = 0;
    // Driven by the expected lines; the ASSERT stops at the first missing output line, and
    // SCOPED_TRACE names the line that differs.
    while (std::getline(expected, want)) {
        ++line;
        SCOPED_TRACE("line " + std::to_string(line));
        ASSERT_TRUE(std::getline(actual, got));
        EXPECT_EQ(got, want);
    }
    // Pins the vector file's length, so an expected file cut short cannot pass.
    EXPECT_EQ(line, 29);
    EXPECT_FALSE(std::getline(actual, got)) << "extra output: " << got;
}

TEST(DecodeCommand, StoppedParseStillSucceedsAndReportsOnStderr) {
    CliResult run = RunCli({"decode", kData + "decode_stops_early.bin"});
    EXPECT_EQ(run.status, 0);
    // The packet decoded before the bad field is still printed, and the run still exits 0.
    EXPECT_EQ(run.out, "{\"kind\":132,\"seq\":1,\"length\":1,\"body\":\"4\",\"count\":4}\n");
    EXPECT_NE(
        run.err.find("[Packet] Error [PacketParser]'abc' is not a valid integer value ---->>> Content="),
        std::string::npos)
        << run.err;
}

TEST(DecodeCommand, EmptyOrFramelessInputPrintsNothing) {
    // Standard input defaults to /dev/null, so no frames arrive and neither stream gets text.
    CliResult run = RunCli({"decode"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(DecodeCommand, BundledSampleDecodesCompletely) {
    CliResult run = RunCli({"decode", kData + "sample_reply.bin"});
    EXPECT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        // rfind with position 0 is a prefix test: every line must start with the kind key.
        EXPECT_EQ(line.rfind("{\"kind\":", 0), 0u);
    }
    EXPECT_EQ(count, 20);
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
}

TEST(DecodeCommand, UsageErrorsAndUnreadableFilesExitWithTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no command", {}, "no command given"},
        {"unknown command", {"encode"}, "unknown command \"encode\""},
        {"two files", {"decode", "a", "b"}, "unexpected argument \"b\""},
        {"unknown option", {"decode", "--raw"}, "unexpected argument \"--raw\""},
        {"missing file", {"decode", "/nonexistent/reply.bin"}, "cannot read /nonexistent/reply.bin"},
        {"directory", {"decode", "/"}, "cannot read /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult run = RunCli(c.args);
        // Each case must exit 2 and print nothing on standard output, with its reason on standard
        // error.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(DecodeCommand, HelpGoesToStdout) {
    CliResult run = RunCli({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("morvale-cli decode [FILE]"), std::string::npos);
}

TEST(DecodeCommand, VersionGoesToStdout) {
    CliResult run = RunCli({"--version"});
    EXPECT_EQ(run.status, 0);
    // The version line is the compile-time MORVALE_VERSION_TEXT after the program name, ending
    // with a newline.
    EXPECT_EQ(run.out, std::string("morvale-cli ") + MORVALE_VERSION_TEXT + "\n");
}

}  // namespace
