// arvendel-cli serve run as a process from a demo world's program folder, against the
// storage stand-in on 127.0.0.1: requests and errors of one session, progress as
// notifications before the response, and a cancel while a switch runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_program.h"
#include "jsonvalue.h"
#include "worldstandin.h"

namespace {

using Arvendel::Cli::JsonObject;
using Arvendel::Cli::JsonValue;
using Arvendel::Cli::ParseJson;
using Arvendel::Cli::WriteJson;
using Quovera::test::Lines;
using Quovera::test::WorldStandin;

// One line the server wrote, read back.
struct Message {
  JsonObject object;
  std::string Text(const std::string& key) const {
    const auto found = object.find(key);
    return found == object.end() ? "<none>" : WriteJson(found->second);
  }
  // A member that is absent or not an object gives a shared empty object, so callers can look
  // further without a null check. Otherwise the reference points into this message and lasts no
  // longer than it does.
  const JsonObject& Member(const std::string& key) const {
    static const JsonObject kNone;
    const auto found = object.find(key);
    return found != object.end() && found->second.Object() != nullptr ? *found->second.Object() : kNone;
  }
  std::string Of(const std::string& key, const std::string& member) const {
    const JsonObject& inner = Member(key);
    const auto found = inner.find(member);
    return found == inner.end() ? "<none>" : WriteJson(found->second);
  }
};

class ServeTest : public ::testing::Test {
 protected:
  // id and params are inserted as raw JSON, so a string id has to bring its own quotes, as
  // "\"five\"" does. The newline at the end closes the request, as the server reads one message
  // per line.
  std::string Request(const std::string& id, const std::string& method, const std::string& params) const {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params + "}\n";
  }
  // A single member without braces, so that callers can join further members to it. The path is
  // not escaped and must hold no quote or backslash.
  std::string Game() const { return "\"game\":\"" + m_world.GameFolder() + "\""; }
  // In each pair the first string is a text to wait for in the server's output and the second is
  // the input sent then. This lets a test time a request by what the server has already written.
  port::test::ProgramResult Serve(std::vector<std::pair<std::string, std::string>> inputs) {
    port::test::ProgramRun run;
    run.argv = {m_cli, "serve"};
    run.workingDirectory = m_world.Program().Path();
    run.inputsOnOutput = std::move(inputs);
    return port::test::RunProgram(run);
  }
  // Every line of out as an object; fails the test for a line that is not one.
  static std::vector<Message> Messages(const std::string& out) {
    std::vector<Message> messages;
    for (const std::string& line : Lines(out)) {
      const std::optional<JsonValue> value = ParseJson(line);
      // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
      // line that fails is left out of the result, which then has fewer entries than there were
      // lines.
      EXPECT_TRUE(value && value->Object() != nullptr) << line;
      if (value && value->Object() != nullptr) messages.push_back({*value->Object()});
    }
    return messages;
  }
  static const Message* Response(const std::vector<Message>& messages, const std::string& id) {
    for (const Message& message : messages) {
      if (message.Text("id") == id) return &message;
    }
    return nullptr;
  }
  // Valid just for a pointer that Response took from this same vector. The tests assert that it is
  // not null before they come here.
  static size_t IndexOf(const std::vector<Message>& messages, const Message* message) {
    return static_cast<size_t>(message - messages.data());
  }
  void ExpectUntouched() {
    EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
  }

  WorldStandin m_world;
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(ServeTest, OneSessionAnswersEachRequestAndSwitchesWithProgressBeforeItsResponse) {
  const std::string b = m_world.World().b.id;
  // All requests are sent together, the faulty ones between good ones, so an answer to 7 also
  // shows that the session survives the errors before it.
  const port::test::ProgramResult result = Serve({{"",
      Request("1", "status", "{" + Game() + "}") + "{not json\n" + Request("2", "rewind", "{}") +
      Request("3", "switch", "{" + Game() + "}") + Request("4", "switch", "{" + Game() + ",\"branch\":\"" + b + "\",\"speed\":\"x\"}") +
      Request("\"five\"", "status", "[1]") + "{\"jsonrpc\":\"1.0\",\"id\":6,\"method\":\"status\"}\n" +
      Request("7", "switch", "{" + Game() + ",\"branch\":\"" + b + "\"}")}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<Message> messages = Messages(result.out);

  const Message* status = Response(messages, "1");
  ASSERT_NE(status, nullptr) << result.out;
  EXPECT_EQ(status->Of("result", "state"), "\"ready\"");
  // The installed version is not offered as a target, which leaves B alone.
  EXPECT_EQ(status->Of("result", "targets"), "[{\"id\":\"" + b + "\",\"name\":\"" + m_world.World().b.name + "\"}]");

  struct Refused {
    std::string id;
    int code;
  };
  // The unreadable line has no id to return and is answered with null. Request 2 names an unknown
  // method, 3 lacks the branch, 4 has a member too many, "five" passes an array as params, and 6
  // states the wrong protocol version.
  for (const Refused& refused : {Refused{"null", -32700}, Refused{"2", -32601}, Refused{"3", -32602},
                                 Refused{"4", -32602}, Refused{"\"five\"", -32602}, Refused{"6", -32600}}) {
    SCOPED_TRACE(refused.id);
    const Message* error = Response(messages, refused.id);
    ASSERT_NE(error, nullptr) << result.out;
    EXPECT_EQ(error->Of("error", "code"), std::to_string(refused.code));
    EXPECT_EQ(error->Text("jsonrpc"), "\"2.0\"");
  }

  const Message* switched = Response(messages, "7");
  ASSERT_NE(switched, nullptr) << result.out;
  EXPECT_EQ(switched->Of("result", "outcome"), "\"switched\"");
  EXPECT_EQ(switched->Of("result", "failedFiles"), "[]");
  // The notifications of the switch came before its response, the last one its end.
  std::vector<std::string> stages;
  // Looks just between the two responses, so a stage reported after the response to 7 would not be
  // counted. The error responses in between have no method and are passed over.
  for (size_t i = IndexOf(messages, status) + 1; i < IndexOf(messages, switched); ++i) {
    if (messages[i].Text("method") == "\"stage\"") stages.push_back(messages[i].Of("params", "stage"));
    if (messages[i].Text("method") == "\"progress\"") {
      EXPECT_EQ(messages[i].Of("params", "operation"), "\"switch\"");
    }
  }
  // Guards the back() below, which must not be called on an empty vector.
  ASSERT_FALSE(stages.empty()) << result.out;
  EXPECT_EQ(stages.back(), "\"finished\"");
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());

  // A notification gets no answer; the game now is on B, and its check finds the file
  // taken away; without an operation there is nothing to cancel, and a launcher that is
  // not there is told.
  std::filesystem::remove(m_world.GameFolder() + "/Brolt/Client.exe");
  // A second server process on the same game. Cancel and launch are held back until the result of
  // 9 is out, so that verify is no longer running when they arrive.
  const port::test::ProgramResult next = Serve({{"", "{\"jsonrpc\":\"2.0\",\"method\":\"status\"}\n" +
                                                         Request("8", "status", "{" + Game() + "}") +
                                                         Request("9", "verify", "{" + Game() + "}")},
                                                    {"\"id\":9,\"result\"", Request("10", "cancel", "{}") +
                                                         Request("11", "launch", "{" + Game() + "}")}});
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  const std::vector<Message> after = Messages(next.out);
  ASSERT_NE(Response(after, "8"), nullptr) << next.out;
  EXPECT_EQ(WriteJson(Response(after, "8")->Member("result").at("branch")), "{\"id\":\"" + b + "\",\"name\":\"" +
                                                                                m_world.World().b.name + "\"}");
  ASSERT_NE(Response(after, "9"), nullptr) << next.out;
  // Only the launcher taken away above is missing.
  EXPECT_EQ(Response(after, "9")->Of("result", "outcome"), "\"problems\"");
  // The array is compared as a whole, so a second problem would fail the check too.
  EXPECT_EQ(WriteJson(Response(after, "9")->Member("result").at("check").Object()->at("problems")),
            "[{\"detail\":\"not in the game folder\",\"kind\":\"missing\",\"path\":\"Brolt/Client.exe\"}]");
  ASSERT_NE(Response(after, "10"), nullptr) << next.out;
  EXPECT_EQ(Response(after, "10")->Of("result", "cancelled"), "false");
  ASSERT_NE(Response(after, "11"), nullptr) << next.out;
  EXPECT_EQ(Response(after, "11")->Of("result", "started"), "false");
  // 2 is the system's error number for a file that does not exist.
  EXPECT_EQ(Response(after, "11")->Of("result", "error"), "2");
  // Messages drops lines it cannot read, so equal counts mean that none was dropped.
  EXPECT_EQ(Lines(next.out).size(), after.size());
  // An answer to the request without an id would have to carry null, which is what this rules out.
  for (const Message& message : after) EXPECT_NE(message.Text("id"), "null") << WriteJson(JsonValue{message.object});
}

TEST_F(ServeTest, ACancelWhileASwitchRunsEndsItCancelledAndOtherRequestsWait) {
  // Slows the objects down so that the download is still going on when the second input reaches
  // the server.
  m_world.Restart(Quovera::test::DelayEveryObject(m_world.World()));
  const std::string b = m_world.World().b.id;
  const port::test::ProgramResult result =
      Serve({{"", Request("1", "switch", "{" + Game() + ",\"branch\":\"" + b + "\"}")},
             {"\"stage\":\"downloading\"", Request("2", "status", "{}") + Request("3", "cancel", "{}")}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<Message> messages = Messages(result.out);
  const Message* busy = Response(messages, "2");
  const Message* cancel = Response(messages, "3");
  const Message* switched = Response(messages, "1");
  ASSERT_TRUE(busy != nullptr && cancel != nullptr && switched != nullptr) << result.out;
  // While the switch runs, status is turned away with an error instead of being queued, but cancel
  // is accepted.
  EXPECT_EQ(busy->Of("error", "code"), "-32001");
  EXPECT_EQ(cancel->Of("result", "cancelled"), "true");
  EXPECT_EQ(switched->Of("result", "outcome"), "\"cancelled\"");
  EXPECT_EQ(switched->Of("result", "lastStage"), "\"cancelled\"");
  // The cancel is answered at once, and the switch reports its own end afterwards.
  EXPECT_LT(IndexOf(messages, cancel), IndexOf(messages, switched));
  // A switch cancelled while downloading must leave the installed files as they were.
  ExpectUntouched();
}

}  // namespace
