#pragma once

// A compact encoding of the service's records (a sign-in with its queue, a visitor, an inbox entry):
// numbers as LEB128, byte strings with their length before them, fields in a fixed order per kind.
// Reading a record that is cut short or malformed throws std::runtime_error.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace morvale::service {

class RecordWriter {
  public:
    RecordWriter& Num(std::uint64_t v) {
        do {
            const auto low = static_cast<unsigned char>(v & 0x7f);
            v >>= 7;
            out_.push_back(static_cast<char>(v ? low | 0x80 : low));
        } while (v);
        return *this;
    }
    RecordWriter& Int(std::int64_t v) { return Num(static_cast<std::uint64_t>(v)); }
    RecordWriter& Text(const std::string& s) {
        Num(s.size());
        out_ += s;
        return *this;
    }
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
};

class RecordReader {
  public:
    explicit RecordReader(const std::string& in) : in_(in) {}
    std::uint64_t Num() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= in_.size()) throw std::runtime_error("record cut short");
            const auto byte = static_cast<unsigned char>(in_[at_++]);
            v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return v;
        }
        throw std::runtime_error("record: bad number");
    }
    std::int64_t Int() { return static_cast<std::int64_t>(Num()); }
    bool Flag() { return Num() != 0; }
    // Whether every field was read: a record written before a field was added ends before it.
    bool AtEnd() const { return at_ >= in_.size(); }
    std::string Text() {
        const std::uint64_t n = Num();
        if (n > in_.size() - at_) throw std::runtime_error("record cut short");
        std::string s = in_.substr(at_, n);
        at_ += n;
        return s;
    }

  private:
    const std::string& in_;
    std::size_t at_ = 0;
};

}  // namespace morvale::service
