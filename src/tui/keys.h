// Terminal input bytes to key names, with no terminal involved: bytes and times in, names
// out. A full-screen loop feeds it what it reads and asks it when to wake up.
//
// Names: "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "insert",
// "delete", "shift+tab", "f1" to "f12"; "enter" (CR), "tab", "backspace" (DEL), "esc";
// "ctrl+a" to "ctrl+z" for the other C0 controls ("ctrl+h" for BS, "ctrl+j" for LF),
// "ctrl+@", "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"; a printable character as itself,
// one UTF-8 character per key (" " for the space bar); modifiers on navigation keys as
// "ctrl+up", "alt+left", "shift+down", "ctrl+shift+right"; a key after a lone ESC as
// "alt+" and its name ("alt+a", "alt+enter"); bracketed paste as "[" + the pasted text +
// "]". A byte that is not valid UTF-8 and sequences the decoder does not know are dropped.
// The terminal's suspend character, when the decoder is told it, is kSuspendKey instead.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::tui {

using Clock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a sequence before it counts as the Escape key.
inline constexpr std::chrono::milliseconds kEscTimeout{50};

// What the suspend character decodes to: raw mode takes the terminal's signal keys away,
// so the loop stops the program itself on this (see SetSuspendByte).
inline constexpr char kSuspendKey[] = "suspend";

class KeyDecoder {
 public:
  explicit KeyDecoder(std::chrono::milliseconds esc_timeout = kEscTimeout)
      : esc_timeout_(esc_timeout) {}

  // Decodes bytes read at now. A sequence the bytes leave unfinished waits for more; if
  // it was already waiting past its time-out when these bytes came, it is settled first
  // (a lone ESC becomes "esc") and the new bytes start afresh.
  std::vector<std::string> Feed(std::string_view bytes, Clock::time_point now);

  // Settles an unfinished sequence whose time-out has passed at now: a lone ESC becomes
  // "esc", ESC with "[" or "O" becomes "alt+[" / "alt+O", a cut UTF-8 character is
  // dropped. A paste in progress has no time-out. Returns nothing before the time-out.
  std::vector<std::string> Expire(Clock::time_point now);

  // When Expire should be called next; none when nothing is waiting on a time-out.
  std::optional<Clock::time_point> Deadline() const;

  // From now on byte decodes to kSuspendKey wherever a key starts (not inside a paste or
  // an escape sequence); an ESC right before it is the Escape key. Only a C0 control other
  // than NUL (which disables the terminal's character) and ESC counts: any other byte, or
  // none, turns this off and the byte is a key of its own again.
  void SetSuspendByte(std::optional<unsigned char> byte);

 private:
  // Decodes as much of pending_ as can be; with `settle`, an unfinished tail is settled.
  void decode(std::vector<std::string>& keys, bool settle);

  std::chrono::milliseconds esc_timeout_;
  std::string pending_;
  Clock::time_point since_{};  // when the unfinished tail started waiting
  bool in_paste_ = false;
  std::string paste_;
  std::optional<char> suspend_;
};

}  // namespace vesko::tui
