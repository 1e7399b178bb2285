// The engine's exceptions. Each carries the kind of error (its name) and a detail (its
// message, usually a path or a branch id). what() writes "<name> raised, message:
// <message>" to the log at ERROR every time it is called and returns the message; Name()
// and Message() read the two texts without logging.
//
// The configuration loader raises QVException for a document it cannot parse. The facade
// raises none of them: it reports a missing game, an unknown branch and an unavailable
// branch configuration as codes of an EngineResult (see engineerror.h).
#pragma once

#include <exception>
#include <string>

namespace Quovera {

class QVException : public std::exception {
 public:
  explicit QVException(std::string message);

  const char* what() const noexcept override;
  const std::string& Name() const noexcept { return m_name; }
  const std::string& Message() const noexcept { return m_message; }

 protected:
  QVException(std::string name, std::string message);

 private:
  std::string m_name;
  std::string m_message;
};

// The candidate folder holds no game, up to the root. Message: the candidate.
class InvalidGamePathException : public QVException {
 public:
  explicit InvalidGamePathException(std::string message);
};

// The installed client's branch was not recognised. Message: the branch id found (may be empty).
class InvalidGameBranchException : public QVException {
 public:
  explicit InvalidGameBranchException(std::string message);
};

// The target branch's configuration cannot be obtained. Message: the branch id.
class InvalidSwitchBranchException : public QVException {
 public:
  explicit InvalidSwitchBranchException(std::string message);
};

}  // namespace Quovera
