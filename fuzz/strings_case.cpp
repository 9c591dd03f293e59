/*
 * Turns the input bytes into a run of string operations and does each one twice, on the real
 * object and on a simple model. Run reads a byte to pick the narrow string, the wide string or the
 * shared object, and the chosen step function reads its own arguments from the same Input. After a
 * string operation Compare holds buffer, length, terminator and text against the model, so an
 * operation that skips its model update shows up as a difference. The strings and their models
 * live through the whole input, so each step starts from what the earlier ones left.
 */
#include "strings_case.h"

#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "common/strings.h"

#if defined(__SANITIZE_ADDRESS__)
#define BREVLIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVLIN_ASAN 1
#endif
#endif
#ifdef BREVLIN_ASAN
// AddressSanitizer's allocator knows the size of every block (GCC's and
// Clang's runtimes both have these).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace brevlin_fuzz {

namespace {

// Reads the case's bytes; past the end every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A step may start on the last byte and read 0 for the rest of its arguments, so the loop in Run
  // ends with the input.
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Mostly characters the string code and its callers care about.
  std::uint8_t Char() {
    static constexpr char kAlphabet[] = {'a', 'B', ' ', '\\', '=', ';', '\n', '\0', 'S'};
    const std::uint8_t b = Byte();
    // 216 is 24 times 9, so the nine characters are equally likely: 13 gives 13 % 9 = 4, the '='.
    // Bytes from 216 up go through unchanged as characters beyond ASCII.
    return b < 216 ? static_cast<std::uint8_t>(kAlphabet[b % sizeof(kAlphabet)]) : b;
  }
  template <typename Char>
  std::basic_string<Char> Text() {
    const int n = Byte() % 24;
    std::basic_string<Char> text;
    for (int i = 0; i < n; ++i) {
      Char c = static_cast<Char>(Char());
      // Now and then a character beyond 8 bits in the wide text.
      if (sizeof(Char) > 1 && c == 'S' && (Byte() & 1)) c = static_cast<Char>(0x5C5C);
      text += c;
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Keeps apart two kinds of empty: no buffer at all, and a buffer that holds only the terminator.
// Empty gives the first, Set with an empty text the second.
template <typename Char>
struct Model {
  bool hasBuffer = false;
  std::basic_string<Char> text;  // exactly the stored length

  void Empty() {
    hasBuffer = false;
    text.clear();
  }
  void Set(const std::basic_string<Char>& t) {
    hasBuffer = true;
    text = t;
  }
  void Resize(std::size_t n) {
    // Size 0 drops the buffer even when the length is already 0, so this test must come before the
    // one for an unchanged size.
    if (n == 0) return Empty();
    if (n == text.size()) return;
    hasBuffer = true;
    // The zeros are placeholders: after growing a string, the caller overwrites them through Fill.
    text.resize(n, Char{0});
  }
};

template <typename Char>
std::basic_string<Char> ToZero(const std::basic_string<Char>& s) {
  return s.substr(0, s.find(Char{0}));
}

template <typename String, typename Char>
void Compare(const String& s, const Model<Char>& model, const char* op) {
  const std::string where = std::string(" after ") + op;
  // Without a buffer there is no terminator or text to look at, so the checks below must not run.
  if (s.buffer == nullptr) {
    Check(s.length == 0, "null buffer with a length" + where);
    Check(!model.hasBuffer, "buffer freed" + where);
    return;
  }
  Check(model.hasBuffer, "a buffer where none should be" + where);
  Check(s.length == model.text.size(), "length " + std::to_string(s.length) + ", expected " +
                                           std::to_string(model.text.size()) + where);
  Check(s.buffer[s.length] == 0, "no terminator at the length" + where);
  // Built from pointer and length, not as a C string, so that characters after an embedded 0 are
  // compared too.
  Check(std::basic_string<Char>(s.buffer, s.length) == model.text, "text differs" + where);
#ifdef BREVLIN_ASAN
  // The size may only be asked for a block that the sanitizer's allocator owns. A wide string of
  // length 5 must then have a block of (5 + 1) * 2 = 12 bytes.
  if (__sanitizer_get_ownership(s.buffer)) {
    Check(__sanitizer_get_allocated_size(s.buffer) == (s.length + 1) * sizeof(Char),
          "block is not exactly length + 1 characters" + where);
  }
#endif
}

// Writes the same characters to both sides from index from up to the new length: growing from 3 to
// 5 fills indexes 3 and 4.
template <typename String, typename Char>
void Fill(String& s, Model<Char>& model, std::size_t from, Input& in) {
  // Callers that grow a string write the new characters themselves.
  for (std::size_t i = from; i < s.length; ++i) {
    const Char c = static_cast<Char>(in.Char());
    s.buffer[i] = c;
    model.text[i] = c;
  }
}

// The operations both string classes have: steps 0 to 3 of either kind.
template <typename String, typename Char>
void SharedStep(String& s, Model<Char>& m, Input& in, unsigned step, const std::string& kind) {
  // Kept to tell whether an operation replaced the buffer or worked in place.
  Char* const before = s.buffer;
  switch (step) {
    case 0: {
      const std::uint32_t n = in.Byte() % 40u;
      const std::size_t old = s.length;
      // Size 0 is left out because Resize(0) frees the buffer even if the length was 0 before.
      const bool same = n == old && n != 0;
      s.Resize(n);
      m.Resize(n);
      Check(!same || s.buffer == before, kind + "Resize to the length replaced the buffer");
      if (n > old) Fill(s, m, old, in);
      Compare(s, m, (kind + "Resize").c_str());
      break;
    }
    case 1: {
      const std::basic_string<Char> t = in.Text<Char>();
      Check(&s.Assign(t.c_str()) == &s, kind + "Assign did not return the string");
      m.Set(ToZero(t));
      Compare(s, m, (kind + "Assign").c_str());
      break;
    }
    case 2:
      s.Assign(nullptr);
      m.Empty();
      Compare(s, m, (kind + "Assign(null)").c_str());
      break;
    case 3: {
      if (s.buffer == nullptr) break;
      // k can equal the length, so the source may be the terminator itself, an empty text inside
      // the string's own buffer.
      const std::uint32_t k = in.Byte() % (s.length + 1);
      const std::basic_string<Char> rest = ToZero(m.text.substr(k));
      s.Assign(s.buffer + k);
      // From its own start the string is only cut at the first 0, and with nothing before that 0
      // the buffer goes. From further in, an empty rest leaves a buffer of length 0. With "ab", a
      // 0 and "cd", k = 0 gives length 2 and k = 2 gives length 0 with a buffer.
      if (k == 0) {
        m.Resize(rest.size());
      } else {
        m.Set(rest);
      }
      Compare(s, m, (kind + "Assign of its own text").c_str());
      break;
    }
  }
}

// Of the twelve step values, 0 to 3 are the shared operations, 4 to 6 all lead to AssignPrefix,
// and 10 and 11 both write a character directly.
void NarrowStep(COMMON::AString& s, Model<char>& m, Input& in) {
  char* const before = s.buffer;
  const unsigned step = in.Byte() % 12;
  if (step < 4) return SharedStep(s, m, in, step, "");
  switch (step) {
    case 4:
    case 5:
    case 6: {
      const std::uint8_t which = in.Byte() % 3;
      const std::uint32_t n = in.Byte() % 28u;
      if (which == 0) {
        const std::string t = in.Text<char>();
        Check(&s.AssignPrefix(t.c_str(), n) == &s, "AssignPrefix did not return the string");
        // A limit of 0 frees the buffer whatever the text is, while an empty text with a limit
        // above 0 leaves an empty buffer.
        if (n == 0) {
          m.Empty();
        } else {
          m.Set(ToZero(t).substr(0, n));
        }
      } else if (which == 1) {
        s.AssignPrefix(nullptr, n);
        m.Empty();
      } else {
        if (s.buffer == nullptr) break;
        const std::uint32_t k = in.Byte() % (s.length + 1);
        const std::string rest = ToZero(m.text.substr(k)).substr(0, n);
        s.AssignPrefix(s.buffer + k, n);
        // Tested before k, since a limit of 0 frees the buffer from every starting point.
        if (n == 0) {
          m.Empty();
        } else if (k == 0) {
          m.Resize(rest.size());
        } else {
          m.Set(rest);
        }
      }
      Compare(s, m, "AssignPrefix");
      break;
    }
    case 7: {
      const std::string t = ToZero(in.Text<char>());
      s.Append(t.c_str());
      // The new text goes in at the stored length, not at the first 0, so embedded zeros stay in
      // the middle.
      if (!t.empty()) m.Set(m.text + t);
      Check(!t.empty() || s.buffer == before, "Append of nothing replaced the buffer");
      Compare(s, m, "Append");
      break;
    }
    case 8: {
      const std::string t = in.Text<char>();
      const int c = static_cast<char>(in.Char());
      const int number = static_cast<std::int8_t>(in.Byte()) * 1000;
      std::string expected;
      // Large enough for the longest result here, "System\\" and 23 characters, so needed stays
      // below the size and can serve as the length read back.
      char formatted[128];
      int needed = 0;
      switch (in.Byte() % 5) {
        case 0:
          s.Format("%s", t.c_str());
          needed = std::snprintf(formatted, sizeof(formatted), "%s", t.c_str());
          break;
        case 1:
          s.Format("System\\%s", t.c_str());
          needed = std::snprintf(formatted, sizeof(formatted), "System\\%s", t.c_str());
          break;
        case 2:
          s.Format("%c%s", c, t.c_str());
          needed = std::snprintf(formatted, sizeof(formatted), "%c%s", c, t.c_str());
          break;
        case 3:
          s.Format("%d", number);
          needed = std::snprintf(formatted, sizeof(formatted), "%d", number);
          break;
        default:
          s.Format("%.0s", t.c_str());
          needed = std::snprintf(formatted, sizeof(formatted), "%.0s", t.c_str());
          break;
      }
      // A result of no characters, which "%.0s" gives for every text, must leave the string as it
      // was; the model is not touched either.
      if (needed > 0) {
        // A 0 printed by %c counts in needed, but the stored text ends there: the model then
        // expects a buffer of length 0.
        m.Set(ToZero(std::string(formatted, static_cast<std::size_t>(needed))));
      } else {
        Check(s.buffer == before, "an empty Format replaced the buffer");
      }
      Compare(s, m, "Format");
      break;
    }
    case 9: {
      const char ch = static_cast<char>(in.Char());
      const std::uint32_t removed = s.RemoveChar(ch);
      std::uint32_t expected = 0;
      if (m.hasBuffer) {
        std::string kept;
        for (char c : m.text) {
          if (c != ch) kept += c;
        }
        expected = static_cast<std::uint32_t>(m.text.size() - kept.size());
        // Also true for a buffer that was empty before: nothing is removed, yet the buffer goes.
        // The check on an unchanged buffer below allows for this through hasBuffer, which is false
        // by then.
        if (kept.empty()) {
          m.Empty();
        } else if (expected != 0) {
          m.Set(kept);
        }
      }
      Check(removed == expected, "RemoveChar returned " + std::to_string(removed) + ", expected " +
                                     std::to_string(expected));
      Check(expected != 0 || !m.hasBuffer || s.buffer == before,
            "RemoveChar that removed nothing replaced the buffer");
      Compare(s, m, "RemoveChar");
      break;
    }
    default: {
      // Callers write into the buffer directly, embedded 0s included.
      if (s.length == 0) break;
      // The length is not 0 here, so the remainder is defined, and i stays below the terminator.
      const std::uint32_t i = in.Byte() % s.length;
      const char c = static_cast<char>(in.Char());
      s.buffer[i] = c;
      // Writing a 0 does not shorten the string; the length changes only through the other
      // operations.
      m.text[i] = c;
      Compare(s, m, "writing a character");
      break;
    }
  }
}

void WideStep(COMMON::WString& s, Model<char16_t>& m, Input& in) {
  char16_t* const before = s.buffer;
  const unsigned step = in.Byte() % 6;
  if (step < 4) return SharedStep(s, m, in, step, "WString ");
  switch (step) {
    case 4: {
      // 0x5C5C has the backslash's value in both of its bytes, so a search that compared bytes
      // instead of whole characters would find a wrong match.
      static constexpr char16_t kSeparatorChars[] = {u'\\', u'a', u'/', 0x5C5C};
      std::u16string separator;
      const int n = in.Byte() % 3 + 1;
      for (int i = 0; i < n; ++i) separator += kSeparatorChars[in.Byte() % 4];
      const std::uint32_t dropped = s.KeepAfterLast(separator.c_str());
      std::uint32_t expected = 0;
      if (m.hasBuffer && m.text.size() >= separator.size()) {
        for (std::size_t p = m.text.size() - separator.size() + 1; p-- > 0;) {
          if (m.text.compare(p, separator.size(), separator) == 0) {
            expected = static_cast<std::uint32_t>(p + separator.size());
            m.Set(ToZero(m.text.substr(expected)));
            break;
          }
        }
      }
      // A match gives at least the separator's length, so 0 can only mean that there was none.
      Check(dropped == expected, "KeepAfterLast returned " + std::to_string(dropped) +
                                     ", expected " + std::to_string(expected));
      Check(expected != 0 || s.buffer == before,
            "KeepAfterLast without a match changed the buffer");
      Compare(s, m, "KeepAfterLast");
      break;
    }
    default: {
      if (s.length == 0) break;
      const std::uint32_t i = in.Byte() % s.length;
      const char16_t c = static_cast<char16_t>(in.Char());
      s.buffer[i] = c;
      m.text[i] = c;
      Compare(s, m, "writing a wide character");
      break;
    }
  }
}

// A shared object: its count starts at 0, Release destroys it once the count
// is 0 or less, ReleaseNoDelete never does.
struct Shared {
  COMMON::AString* object = nullptr;
  std::int32_t count = 0;
  std::uint32_t user = 0;
};

// Makes a new object when the last one was destroyed, so a single input can go through several
// lifetimes.
void ObjectStep(Shared& shared, Input& in) {
  if (shared.object == nullptr) {
    shared.object = new COMMON::AString;
    shared.count = 0;
    shared.user = 0;
    shared.object->Assign("shared");
  }
  COMMON::Object* object = shared.object;
  switch (in.Byte() % 6) {
    case 0:
      object->AddRef();
      ++shared.count;
      break;
    case 1:
      // May take the count below 0 with the object still alive; a later Release that leaves it at
      // 0 or less destroys it.
      object->ReleaseNoDelete();
      --shared.count;
      break;
    case 2:
      object->Release();
      if (--shared.count <= 0) {
        // Destroyed; a leak or a double free shows under the sanitizers.
        shared.object = nullptr;
        // Must return here, as the checks at the end would read the destroyed object.
        return;
      }
      break;
    case 3: {
      // Puts the byte in all four places of the word, so 0x2A gives 0x2A2A2A2A and a lost part
      // would show.
      const std::uint32_t value = in.Byte() * 0x01010101u;
      object->SetUserData(value);
      shared.user = value;
      break;
    }
    case 4:
      object->Hook(in.Byte());
      break;
    default:
      Check(object->GetSelf() == object, "GetSelf is not the object");
      break;
  }
  Check(object->GetRefCount() == shared.count, "reference count differs from the model");
  Check(object->GetUserData() == shared.user, "user word differs from the model");
}

void Run(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  COMMON::AString narrow;
  COMMON::WString wide;
  Check(narrow.buffer == nullptr && narrow.length == 0 && !narrow.flag, "new AString not empty");
  Check(wide.buffer == nullptr && wide.length == 0 && !wide.flag, "new WString not empty");
  Check(narrow.GetRefCount() == 0 && narrow.GetUserData() == 0, "new object not at zero");
  Model<char> narrowModel;
  Model<char16_t> wideModel;
  Shared shared;
  try {
    while (in.More()) {
      const std::uint8_t which = in.Byte();
      // Out of 256 values 150 go to the narrow string, 80 to the wide one and 26 to the shared
      // object.
      if (which < 150) {
        NarrowStep(narrow, narrowModel, in);
      } else if (which < 230) {
        WideStep(wide, wideModel, in);
      } else {
        ObjectStep(shared, in);
      }
      Check(!narrow.flag && !wide.flag, "an operation changed the flag");
    }
  } catch (...) {
    // A failed check must not leave the object behind, or the leak would be reported as well;
    // deleting null does nothing.
    delete shared.object;
    throw;
  }
  delete shared.object;
}

}  // namespace

std::string RunStringsCase(const std::uint8_t* data, std::size_t size) {
  return FindingOf([&] { Run(data, size); });
}

}  // namespace brevlin_fuzz
