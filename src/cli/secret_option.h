#pragma once

// A password for morvale-cli. A command line can be read by every user of the machine (ps,
// /proc/PID/cmdline), so a password may come from an environment variable or from a file (or
// standard input) instead; the command-line option stays for scripts that already use it. Exactly
// one source is taken: naming two is an error rather than a silent choice between them.

#include <cstdio>
#include <string>
#include <vector>

namespace morvale::cli {

class SecretOption {
  public:
    // `valueFlag` takes the secret itself, `fileFlag` a file holding it ("-": standard input),
    // `envName` names the environment variable; `what` names the secret in messages ("password").
    SecretOption(std::string valueFlag, std::string fileFlag, std::string envName, std::string what)
        : valueFlag_(std::move(valueFlag)),
          fileFlag_(std::move(fileFlag)),
          envName_(std::move(envName)),
          what_(std::move(what)) {}

    // Whether `flag` is one of this secret's two flags.
    bool Names(const std::string& flag) const { return flag == valueFlag_ || flag == fileFlag_; }
    // Keeps what the command line gave for one of them.
    void Take(const std::string& flag, const std::string& value) { given_.push_back({flag, value}); }

    // Missing: no source named; Interrupted: Ctrl-C while it was being typed.
    enum class Status { Ok, Missing, Error, Interrupted };
    struct Result {
        Status status = Status::Error;
        std::string secret;  // as given: the bytes of the option, variable or file line
        std::string error;   // why there is none (UTF-8)
    };
    // Reads the secret from its one source. Standard input (`inFd`) is read up to the end of its
    // first line only, byte by byte, so the lines after it stay for whoever reads it next; at a
    // terminal `prompt` asks for it and the typed characters are not echoed.
    Result Read(int inFd, std::FILE* prompt) const;

  private:
    struct Given {
        std::string flag;
        std::string value;
    };
    Result FromFile(const std::string& path) const;
    Result FromInput(int inFd, std::FILE* prompt) const;
    Result Fail(std::string error) const { return {Status::Error, {}, std::move(error)}; }

    std::string valueFlag_, fileFlag_, envName_, what_;
    std::vector<Given> given_;
};

}  // namespace morvale::cli
