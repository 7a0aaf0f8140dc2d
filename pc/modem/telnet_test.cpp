/*
 * Feeds byte streams through receive() and compares what it appends for the remote and for the
 * terminal with exact expected strings. Most checks go through feed(), which leaves the given
 * State advanced, so a later feed() on the same State continues the same conversation. The
 * table-driven cases cover single streams from the dialling side; the separate tests cover
 * sending, queued requests, length bounds, window reports and the hand-over through encode() and
 * decode(). Replies are compared as whole strings, so the order of commands counts as much as
 * their content.
 */
#include "pc/modem/telnet.h"

#include <gtest/gtest.h>

namespace pc::telnet {
namespace {

// Values are given as int so that telnet constants, characters and plain numbers mix in one list.
// Each is appended singly, so a 0 stays in the string instead of ending it.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The two streams that receive() appends to, kept apart so that a reply leaking into the terminal
// text, or data leaking into the replies, shows up.
struct Fed {
    std::string toRemote;
    std::string toTerminal;
};

// The output is new on each call while the state is the caller's. Two calls in a row therefore
// check what the second piece of input alone produces.
Fed feed(State& state, std::string_view input) {
    Fed out;
    for (char c : input) receive(state, static_cast<std::uint8_t>(c), out.toRemote, out.toTerminal);
    return out;
}

// What a dialling side in Mode::detect sends when it meets its first telnet command: five commands
// of three bytes, in this order. The answering side ends with WILL ECHO instead of DO ECHO, so its
// test spells out its own opening.
const std::string kOpening = bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac, kWill,
                                    kSuppressGoAhead, kIac, kDo, kEcho});

// One stream and both expected outputs. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits or underscores.
struct ReceiveCase {
    const char* name;
    Mode mode;
    std::string input;
    std::string toRemote;
    std::string toTerminal;
};

class TelnetReceive : public testing::TestWithParam<ReceiveCase> {};

// The state is always the dialling side (answering is false), so cases that need the answering
// side have to be tests of their own.
TEST_P(TelnetReceive, RepliesAndData) {
    const ReceiveCase& c = GetParam();
    State state = makeState(c.mode, false);
    const Fed out = feed(state, c.input);
    EXPECT_EQ(out.toRemote, c.toRemote);
    EXPECT_EQ(out.toTerminal, c.toTerminal);
}

// Only the Mode::detect cases in which a command arrives expect kOpening before any other reply.
// The Mode::on cases expect bare answers, because a state made in that mode does not send the
// opening by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetReceive,
    testing::Values(
        ReceiveCase{"RawLineIsUntouched", Mode::detect, bytes({'h', 'i', 0, 13, 0, 0xFE}), "",
                    bytes({'h', 'i', 0, 13, 0, 0xFE})},
        ReceiveCase{"RawIacFollowedByDataStaysData", Mode::detect, bytes({kIac, 'A', kIac, kIac, 'B'}), "",
                    bytes({kIac, 'A', kIac, kIac, 'B'})},
        ReceiveCase{"ForcedRawNeverNegotiates", Mode::off, bytes({kIac, kDo, kTerminalType}), "",
                    bytes({kIac, kDo, kTerminalType})},
        // The remote's first command starts ours; its WILL ECHO meets our DO ECHO, so no reply.
        ReceiveCase{"FirstCommandStartsNegotiation", Mode::detect, bytes({kIac, kWill, kEcho, 'x'}), kOpening, "x"},
        ReceiveCase{"AcceptsTerminalTypeAndAnswersSend", Mode::detect,
                    bytes({kIac, kDo, kTerminalType, kIac, kSb, kTerminalType, kTerminalTypeSend, kIac, kSe}),
                    kOpening + bytes({kIac, kWill, kTerminalType, kIac, kSb, kTerminalType, kTerminalTypeIs, 'A', 'N',
                                      'S', 'I', kIac, kSe}),
                    ""},
        ReceiveCase{"RefusesWhatItDoesNotSupport", Mode::on, bytes({kIac, kDo, 32, kIac, kWill, 39, kIac, kDo, kEcho}),
                    bytes({kIac, kWont, 32, kIac, kDont, 39, kIac, kWont, kEcho}), ""},
        // Requests repeated by the remote get one answer only: no loop.
        ReceiveCase{"RepeatedRequestsAnsweredOnce", Mode::on,
                    bytes({kIac, kWill, kSuppressGoAhead, kIac, kWill, kSuppressGoAhead, kIac, kWont,
                           kSuppressGoAhead, kIac, kWont, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kDo, kBinary}),
                    bytes({kIac, kDo, kSuppressGoAhead, kIac, kDont, kSuppressGoAhead, kIac, kWill, kBinary}), ""},
        ReceiveCase{"TerminalTypeNotSentUnlessAgreed", Mode::on,
                    bytes({kIac, kSb, kTerminalType, kTerminalTypeSend, kIac, kSe, 'z'}), "", "z"},
        ReceiveCase{"DoubledIacIsOneDataByte", Mode::on, bytes({'a', kIac, kIac, 'b', kIac, 241, 'c'}), "",
                    bytes({'a', kIac, 'b', 'c'})},
        ReceiveCase{"NulAfterCrDroppedWhenNotBinary", Mode::on, bytes({'a', 13, 0, 'b', 13, 10, 0}), "",
                    bytes({'a', 13, 'b', 13, 10, 0})},
        ReceiveCase{"DoubledIacInsideSubnegotiation", Mode::on,
                    bytes({kIac, kSb, 99, 1, kIac, kIac, 2, kIac, kSe, 'k'}), "", "k"},
        // An unterminated subnegotiation ends at the next command, which still counts.
        ReceiveCase{"UnterminatedSubnegotiationEndsAtCommand", Mode::on,
                    bytes({kIac, kSb, 99, 1, kIac, kDo, 32, 'k'}), bytes({kIac, kWont, 32}), "k"}),
    [](const testing::TestParamInfo<ReceiveCase>& param) { return std::string(param.param.name); });

// The remote's WILL and DO BINARY count as answers to the requests in our opening, so nothing is
// sent beyond kOpening although both directions become enabled.
TEST(Telnet, BinaryBothWaysKeepsCrNulAndSendsCrAlone) {
    State state = makeState(Mode::detect, false);
    const Fed out = feed(state, bytes({kIac, kWill, kBinary, kIac, kDo, kBinary, 13, 0}));
    EXPECT_EQ(out.toRemote, kOpening);
    EXPECT_TRUE(usEnabled(state, kBinary));
    EXPECT_TRUE(himEnabled(state, kBinary));
    EXPECT_EQ(out.toTerminal, bytes({13, 0}));
    std::string sent;
    // With our side binary, CR goes out without the NUL that follows it on a non-binary telnet
    // line. The byte 255 is still doubled, because binary mode does not take away its meaning as
    // IAC.
    send(state, 13, sent);
    send(state, kIac, sent);
    EXPECT_EQ(sent, bytes({13, kIac, kIac}));
}

// A line still being detected is treated like a raw one: 255 and 13 leave as they are. On a telnet
// line the same two bytes become four, 255 255 13 0.
TEST(Telnet, SendDoublesIacOnlyOnTelnetLines) {
    struct Case {
        Mode mode;
        std::string expected;
    };
    for (const Case& c : {Case{Mode::detect, bytes({kIac, 13})}, Case{Mode::off, bytes({kIac, 13})},
                          Case{Mode::on, bytes({kIac, kIac, 13, 0})}}) {
        State state = makeState(c.mode, false);
        std::string sent;
        send(state, kIac, sent);
        send(state, 13, sent);
        EXPECT_EQ(sent, c.expected) << static_cast<int>(c.mode);
    }
}

// A raw remote that echoes our IAC WILL must not look like a telnet server.
TEST(Telnet, OwnIacEndsDetection) {
    State state = makeState(Mode::detect, false);
    std::string sent;
    // Sending a 255 ourselves is what has to end detection. The same IAC WILL at the start of a
    // remote's input would otherwise count as its first command, as in
    // FirstCommandStartsNegotiation.
    send(state, kIac, sent);
    send(state, kWill, sent);
    const Fed echoed = feed(state, sent);
    EXPECT_EQ(echoed.toRemote, "");
    EXPECT_EQ(echoed.toTerminal, bytes({kIac, kWill}));
}

// The two ECHO commands get different treatment. WILL ECHO is an offer this side does not want, so
// it is answered with DONT; DO ECHO accepts the WILL ECHO of our opening and needs no reply.
TEST(Telnet, AnsweringSideOffersEchoAndRefusesRemoteEcho) {
    State state = makeState(Mode::detect, true);
    const Fed out = feed(state, bytes({kIac, kWill, kEcho, kIac, kDo, kEcho}));
    const std::string opening = bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac,
                                       kWill, kSuppressGoAhead, kIac, kWill, kEcho});
    EXPECT_EQ(out.toRemote, opening + bytes({kIac, kDont, kEcho}));
    EXPECT_TRUE(usEnabled(state, kEcho));
    EXPECT_FALSE(himEnabled(state, kEcho));
}

// Only one request per option is under way at a time. DO goes out first, the opposite wish waits
// for the remote's WILL and then goes out as DONT, and the closing WONT gets no reply, which is
// what ends the exchange.
TEST(Telnet, QueuedOppositeRequestIsSentAfterTheAnswer) {
    State state = makeState(Mode::on, false);
    std::string out;
    requestHim(state, kSuppressGoAhead, true, out);
    requestHim(state, kSuppressGoAhead, false, out);  // queued while the DO is pending
    EXPECT_EQ(out, bytes({kIac, kDo, kSuppressGoAhead}));
    const Fed reply = feed(state, bytes({kIac, kWill, kSuppressGoAhead}));
    EXPECT_EQ(reply.toRemote, bytes({kIac, kDont, kSuppressGoAhead}));
    const Fed done = feed(state, bytes({kIac, kWont, kSuppressGoAhead}));
    EXPECT_EQ(done.toRemote, "");
    EXPECT_FALSE(himEnabled(state, kSuppressGoAhead));
}

// The 400 bytes do not keep the parser from finding IAC SE, so only the k after it reaches the
// terminal, while the stored part stays within kMaxSubnegotiation.
TEST(Telnet, LongSubnegotiationIsClamped) {
    State state = makeState(Mode::on, false);
    std::string input = bytes({kIac, kSb, kTerminalType});
    input += std::string(400, 'x');
    input += bytes({kIac, kSe, 'k'});
    const Fed out = feed(state, input);
    EXPECT_EQ(out.toTerminal, "k");
    EXPECT_EQ(state.parse, Parse::data);
    EXPECT_LE(state.subnegotiation.size(), kMaxSubnegotiation);
}

// A subnegotiation that never ends is dropped at its bound; what follows is
// data again, and commands work as before.
TEST(Telnet, SubnegotiationWithoutEndIsDroppedAtItsBound) {
    State state = makeState(Mode::on, false);
    std::string input = bytes({kIac, kSb, kTerminalType});
    input += std::string(kMaxSubnegotiationBytes - 1, 'x');  // the option byte counts too
    Fed out = feed(state, input);
    EXPECT_EQ(out.toTerminal, "");
    // The option byte and the x bytes together are exactly kMaxSubnegotiationBytes, and the parser
    // is still inside. The next byte, the a of "after", ends the subnegotiation and is itself
    // delivered as data.
    EXPECT_EQ(state.parse, Parse::sub);
    out = feed(state, "after" + bytes({kIac, kIac, kIac, kDo, kBinary}) + "more");
    EXPECT_EQ(out.toTerminal, "after" + bytes({kIac}) + "more");
    EXPECT_EQ(out.toRemote, bytes({kIac, kWill, kBinary}));
    EXPECT_TRUE(state.subnegotiation.empty());
    // The count survives a hand-over.
    State whole = makeState(Mode::on, false);
    feed(whole, bytes({kIac, kSb, kTerminalType}) + std::string(300, 'y'));
    State second;
    ASSERT_TRUE(decode(encode(whole), second));
    // The first state has taken 301 bytes, the option and 300 y. Another kMaxSubnegotiationBytes -
    // 301 reach the bound, so the text after them must come out whole; a count restarted at 0
    // would swallow it.
    EXPECT_EQ(feed(second, std::string(kMaxSubnegotiationBytes - 301, 'y') + "data").toTerminal, "data");
}

// Once kDetectBytes plain bytes have come in, the mode turns to off for good: a later IAC DO
// BINARY is passed on as three data bytes and gets no answer.
TEST(Telnet, RawRemoteStopsBeingWatchedAfterDetectWindow) {
    State state = makeState(Mode::detect, false);
    feed(state, std::string(kDetectBytes, 'a'));
    EXPECT_EQ(state.mode, Mode::off);
    const Fed out = feed(state, bytes({kIac, kDo, kBinary}));
    EXPECT_EQ(out.toRemote, "");
    EXPECT_EQ(out.toTerminal, bytes({kIac, kDo, kBinary}));
}

// A 255 at the end of the input may be the start of a command, so it is held back instead of being
// shown. releaseIac() gives it out as data when nothing follows, and afterwards nothing is held,
// so it cannot appear twice.
TEST(Telnet, HeldIacReleasedAsData) {
    State state = makeState(Mode::detect, false);
    Fed out = feed(state, bytes({'a', kIac}));
    EXPECT_EQ(out.toTerminal, "a");
    EXPECT_TRUE(holdingIac(state));
    releaseIac(state, out.toTerminal);
    EXPECT_EQ(out.toTerminal, bytes({'a', kIac}));
    EXPECT_FALSE(holdingIac(state));
}

// A state handed over in the middle of a sequence goes on exactly where it stopped.
TEST(Telnet, EncodedStateResumesMidSequence) {
    const std::string stream = bytes({kIac, kDo, kTerminalType, 'a', kIac, kSb, kTerminalType, kTerminalTypeSend, kIac,
                                      kSe, 13, 0, kIac, kIac, 'z'});
    State whole = makeState(Mode::detect, false);
    const Fed expected = feed(whole, stream);
    // The stream has 15 bytes, and the 16 cuts include both ends, where one part is empty. A cut
    // at 7, for example, falls between the option byte of the subnegotiation and its SEND.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        State first = makeState(Mode::detect, false);
        Fed out = feed(first, stream.substr(0, cut));
        State second;
        ASSERT_TRUE(decode(encode(first), second)) << cut;
        const Fed rest = feed(second, stream.substr(cut));
        EXPECT_EQ(out.toRemote + rest.toRemote, expected.toRemote) << cut;
        EXPECT_EQ(out.toTerminal + rest.toTerminal, expected.toTerminal) << cut;
        // Equal output is not enough: comparing the encoded states also finds a difference that
        // would only show with later input.
        EXPECT_EQ(encode(second), encode(whole)) << cut;
    }
}

// Builds the expected report: each size as two bytes, high byte first, with any 255 doubled so
// that it is not read as IAC. 80 by 25 gives 0 80 0 25; 255 by 511 gives 0 255 255 1 255 255.
std::string windowReport(int columns, int rows) {
    std::string out = bytes({kIac, kSb, kNaws});
    for (int value : {columns, rows}) {
        for (int b : {value >> 8, value & 0xFF}) {
            out += static_cast<char>(b);
            if (b == kIac) out += static_cast<char>(kIac);
        }
    }
    return out + bytes({kIac, kSe});
}

// The dialling side accepts DO NAWS and reports its window at once and after
// every change; nothing is sent before the remote asks, or for an unchanged
// size; the answering side refuses.
TEST(Telnet, WindowSizeIsReportedWhenAskedAndOnEveryChange) {
    State state = makeState(Mode::detect, false);
    std::string toRemote;
    setWindowSize(state, 80, 25, toRemote);
    EXPECT_EQ(toRemote, "");  // not asked yet: kept for the report
    // The remote's DO is also its first command, so three things follow in order: the opening, our
    // WILL NAWS, and the size stored earlier.
    Fed out = feed(state, bytes({kIac, kDo, kNaws}));
    EXPECT_EQ(out.toRemote, kOpening + bytes({kIac, kWill, kNaws}) + windowReport(80, 25));
    setWindowSize(state, 80, 25, toRemote);
    EXPECT_EQ(toRemote, "");
    setWindowSize(state, 80, 24, toRemote);
    EXPECT_EQ(toRemote, windowReport(80, 24));
    // setWindowSize() appends to the string, so it is emptied before the next report is compared.
    toRemote.clear();
    setWindowSize(state, 255, 511, toRemote);  // 255 doubled inside the subnegotiation
    EXPECT_EQ(toRemote, bytes({kIac, kSb, kNaws, 0, kIac, kIac, 1, kIac, kIac, kIac, kSe}));
    // The size travels with the state to a child.
    State child;
    ASSERT_TRUE(decode(encode(state), child));
    toRemote.clear();
    // Repeating the same size shows that the child knows it: had the size been lost on the way,
    // this call would send a report.
    setWindowSize(child, 255, 511, toRemote);
    EXPECT_EQ(toRemote, "");
    // DO again changes nothing; DONT ends the reports.
    out = feed(state, bytes({kIac, kDo, kNaws, kIac, kDont, kNaws}));
    EXPECT_EQ(out.toRemote, bytes({kIac, kWont, kNaws}));
    setWindowSize(state, 80, 25, toRemote);
    EXPECT_EQ(toRemote, "");

    State answering = makeState(Mode::on, true);
    out = feed(answering, bytes({kIac, kDo, kNaws}));
    EXPECT_EQ(out.toRemote, bytes({kIac, kWont, kNaws}));
    setWindowSize(answering, 80, 25, toRemote);
    EXPECT_EQ(toRemote, "");
}

TEST(Telnet, DecodeRejectsMalformedState) {
    const std::string good = encode(makeState(Mode::on, false));
    // The target differs from the good state in mode and side, so a decode() that fails after
    // writing some of it would change the encoding compared below.
    State state = makeState(Mode::off, true);
    const std::string before = encode(state);
    // Besides empty, one-character and non-hex text, the good encoding is damaged in four ways:
    // two characters cut off, two added, the first pair replaced and the second pair replaced.
    for (const std::string& bad : {std::string(""), std::string("0"), std::string("zz"), good.substr(0, good.size() - 2),
                                   good + "00", "02" + good.substr(2), good.substr(0, 2) + "07" + good.substr(4)}) {
        EXPECT_FALSE(decode(bad, state)) << bad;
        EXPECT_EQ(encode(state), before) << bad;
    }
    // The undamaged string is accepted by the same target, so the refusals above come from the
    // damage alone.
    EXPECT_TRUE(decode(good, state));
}

}  // namespace
}  // namespace pc::telnet
