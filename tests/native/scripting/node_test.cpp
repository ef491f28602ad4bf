// Syntax-tree nodes: deep copies and the refusals of structural misuse.
#include <gtest/gtest.h>

#include <string>

#include "scripting/nodes/event.hpp"
#include "scripting/nodes/node.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

// Copying keeps the if node's else_start and assigned annotations. The loop's side pointer in the
// copy is a different object, so editing the copy's iterable leaves the original untouched and
// makes the two unequal.
TEST(Node, DeepCopyKeepsIfAnnotationsAndOwnsItsSubtrees) {
  auto root = Node::try_from("if c { x = 1; } else { y = 2; }\nfor i in range(0, 3) { s += i; }");
  ASSERT_OK(root);
  // The annotation is set through children_unchecked, so the copy has a non-empty value to carry
  // over.
  root->children_unchecked()[0].assigned() = {0, 2};
  Node copy = *root;
  EXPECT_EQ(copy, *root);
  EXPECT_EQ(copy.children()[0].else_start(), 2u);
  EXPECT_EQ(copy.children()[0].assigned(), (std::vector<std::size_t>{0, 2}));
  Node& loop = copy.children_unchecked()[1];
  ASSERT_NE(loop.side(), nullptr);
  EXPECT_NE(loop.side(), root->children()[1].side());
  // Changing the copied range's first bound from 0 to 7 shows that the nested subtree was copied,
  // not shared.
  loop.iterable().children_unchecked()[0].value = 7.0;
  EXPECT_EQ(root->children()[1].iterable().children()[0].value, 0.0);
  EXPECT_NE(copy, *root);
}

// One node kind and the InternalError messages its two mutators should raise.
struct Misuse {
  const char* name;
  Node node;
  const char* add_message;       // nullptr when add_child is allowed
  const char* children_message;  // nullptr when children_mut is allowed
};

class NodeMisuse : public testing::TestWithParam<Misuse> {};

// Runs `f` and returns the message of any utils::InternalError it throws, or "" if it returns
// normally. Other exception types are not caught.
std::string internal_error(auto&& f) {
  try {
    f();
  } catch (const utils::InternalError& e) {
    return e.what();
  }
  return "";
}

// Each misuse is checked for a thrown InternalError with the exact message, not a process abort.
TEST_P(NodeMisuse, IsAnInternalErrorNotAnAbort) {
  Node node = GetParam().node;
  const std::string add = internal_error([&] { node.add_child(Node::constant(1.0)); });
  const std::string kids = internal_error([&] { (void)node.children_mut(); });
  EXPECT_EQ(add, GetParam().add_message ? GetParam().add_message : "");
  EXPECT_EQ(kids, GetParam().children_message ? GetParam().children_message : "");
}

// Leaf kinds refuse both calls. An if node accepts add_child but refuses direct children access. A
// block allows both.
const Misuse kMisuses[] = {
    {"Constant", Node::constant(1.0), "Cannot add child to constant node",
     "Cannot get children from constant node"},
    {"String", Node::string("a"), "Cannot add child to string node",
     "Cannot get children from string node"},
    {"Spot", Node::spot(std::string("X"), std::nullopt), "Cannot add child to spot node",
     "Cannot get children from spot node"},
    {"Df", Node::df(time::Date::from_ymd(2030, 1, 1), std::nullopt), "Cannot add child to df node",
     "Cannot get children from df node"},
    {"RateIndex",
     Node::rate_index("i", time::Date::from_ymd(2030, 1, 1), time::Date::from_ymd(2030, 7, 1)),
     "Cannot add child to rate index node", "Cannot get children from rate index node"},
    {"True", Node(NodeKind::True), "Cannot add child to true node",
     "Cannot get children from true node"},
    {"False", Node(NodeKind::False), "Cannot add child to false node",
     "Cannot get children from false node"},
    {"If", Node::if_({Node(NodeKind::True)}, std::nullopt), nullptr,
     "Cannot get children from if node directly"},
    {"Block", Node(NodeKind::Block), nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NodeMisuse, testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventStream, ConvertsEventsAndWrapsTheFirstFailureWithItsDate) {
  const time::Date d1 = time::Date::from_ymd(2025, 6, 30);
  const time::Date d0 = time::Date::from_ymd(2025, 1, 31);
  // An empty text and a text holding only a comment and blank lines both become events with no
  // children. Events stay in the order given, each keeping its own date.
  auto ok = EventStream::try_from({{"", d1}, {"# only\n\n", d1}, {"x = 1;", d0}});
  ASSERT_OK(ok);
  ASSERT_EQ(ok->events.size(), 3u);
  EXPECT_TRUE(ok->events[0].node.children().empty());
  EXPECT_TRUE(ok->events[1].node.children().empty());
  EXPECT_EQ(ok->events[2].date, d0);

  // The second event's failure is wrapped with that event's date. The parser's error is kept as
  // the source, and the kind stays "parsing".
  auto bad = EventStream::try_from({{"x = 1;", d0}, {"x = ;", d1}});
  ASSERT_ERR(bad, Context, "parsing script event dated 2025-06-30");
  EXPECT_EQ(bad.error().source()->to_string(),
            "Parsing error: Error at line 1, column 16: Expected expression, found Semicolon");
  EXPECT_EQ(bad.error().kind().first, "parsing");

  // An invalid date literal inside a script adds a second context with the literal's position, and
  // the kind becomes "date_parsing".
  auto date = Event::try_from({"pays 100 on \"2025-13-01\";", d1});
  ASSERT_ERR(date, Context, "parsing script event dated 2025-06-30");
  EXPECT_EQ(date.error().contexts(),
            (std::vector<std::string_view>{"parsing script event dated 2025-06-30",
                                           "parsing date at line 1, column 56"}));
  EXPECT_EQ(date.error().kind().first, "date_parsing");

  // An empty event list gives an empty stream, not an error.
  EXPECT_TRUE(EventStream::try_from({}).value().events.empty());
}

}  // namespace
}  // namespace kestrix::scripting
