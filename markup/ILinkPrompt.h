#pragma once
// How the hyperlink command asks the reader for an address. The browser host implements it with
// its own dialog; tests supply their own.

#include <functional>
#include <optional>
#include <string>

namespace stashwell {

class ILinkPrompt {
 public:
  using Answer = std::function<void(std::optional<std::string> address)>;
  virtual ~ILinkPrompt() = default;
  // Asks for the link address, prefilled with `current` (the selection's link, or "").
  // `answer` gets the address typed (empty removes the link), or nothing when the reader cancels.
  virtual void AskLinkAddress(const std::string& current, Answer answer) = 0;
  // Tells the reader why the address they gave was refused.
  virtual void ShowLinkRefused(const std::string& message) = 0;
};

}  // namespace stashwell
