/*
 * Defines the library's exceptions, each a fixed name with the thrower's message. The derived
 * types only choose the name, and what() logs both parts before it returns the message, so every
 * call to it adds a record.
 */
#include "quoveralib/qvexception.h"

#include <utility>

#include "quoveralib/qvlog.h"

namespace Quovera {

QVException::QVException(std::string message) : QVException("QV Internal exception", std::move(message)) {}

QVException::QVException(std::string name, std::string message)
    : m_name(std::move(name)), m_message(std::move(message)) {}

const char* QVException::what() const noexcept {
  try {
    QVLog::Instance().Error(m_name + " raised, message: " + m_message);
  } catch (...) {
    // No memory for the line: the message is still returned.
  }
  // The pointer belongs to m_message, so it must not be used after the exception is gone.
  return m_message.c_str();
}

InvalidGamePathException::InvalidGamePathException(std::string message)
    : QVException("Invalid game path exception", std::move(message)) {}

InvalidGameBranchException::InvalidGameBranchException(std::string message)
    : QVException("Invalid game branch exception", std::move(message)) {}

InvalidSwitchBranchException::InvalidSwitchBranchException(std::string message)
    : QVException("Invalid switch branch exception", std::move(message)) {}

}  // namespace Quovera
