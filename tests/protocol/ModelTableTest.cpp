/*
 * Checks how the reply to "V" becomes a model: the first character picks the name, the second the
 * generation. The generation then decides whether the poll list is replaced and whether the unit
 * is asked for its own name. Other tests cover the text built from these answers, the squeezing of
 * a double blank and the two poll lists. The expected names are written out here and not taken
 * from the table under test, so a change there must be repeated here.
 */
#include "protocol/ModelTable.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

using namespace kestrel;

namespace {

// Handed to modelText in every case, yet it shows up only where askModelName is true; elsewhere
// the name from the table must win.
constexpr char kNameReply[] = "SMART-UPS 700";

struct ModelCase
{
    const char *vReply; // UTF-8
    int generation;
    bool replacePollList;
    bool warn;
    bool askModelName;
    const char *modelText; // with kNameReply as the answer to the model-name query
};

TEST(IdentifyModel, DerivesGenerationPollListWarningAndModelText)
{
    // "HQ" splits into 'H' for the name and 'Q' for generation 2; the 'D' of "GWD" changes
    // nothing. Without a known second character the generation is 0, and then the poll list stays,
    // no warning is given and no name is asked for, even if the first character is known, as in
    // "G".
    const ModelCase cases[] = {
        {"HQ", 2, true, false, false, "Smart-UPS 700XL II"},
        {"GT", 2, true, true, false, "Smart-UPS 700 I"},
        {"GU", 3, false, true, false, "Smart-UPS 700 ультра"},
        {"GW", 3, false, false, true, "SMART-UPS 700III"},
        {"1W", 3, false, false, true, "SMART-UPS 700III"}, // the first character is not looked at
        {"GWD", 3, false, false, true, "SMART-UPS 700III"},
        {"4Q", 2, true, false, false, "Smart-UPS 400 II"},
        {"QQ", 2, true, false, false, "Back-UPS II"},
        {"1", 0, false, false, false, "Неопределено неопределено"},
        {"1Q", 2, true, false, false, "Неопределено II"},
        {":Q", 2, true, false, false, "Неопределено II"}, // between "9" and "A"
        {"RQ", 2, true, false, false, "Неопределено II"}, // after "Q"
        {"hq", 0, false, false, false, "Неопределено неопределено"},
        {"Q?", 0, false, false, false, "Back-UPS неопределено"},
        {"G", 0, false, false, false, "Smart-UPS 700 неопределено"},
        {"", 0, false, false, false, "Неопределено неопределено"},
        {"отсутствует", 0, false, false, false, "Неопределено неопределено"},
    };
    for (const ModelCase &c : cases) {
        const ModelInfo info = identifyModel(QString::fromUtf8(c.vReply));
        EXPECT_EQ(info.generation, c.generation) << c.vReply;
        EXPECT_EQ(info.replacePollList, c.replacePollList) << c.vReply;
        EXPECT_EQ(info.warn, c.warn) << c.vReply;
        EXPECT_EQ(info.askModelName, c.askModelName) << c.vReply;
        EXPECT_EQ(modelText(info, QString::fromLatin1(kNameReply)), QString::fromUtf8(c.modelText))
            << c.vReply;
    }
}

// The whole table, every first character: each model name written out here, every other
// character of the 256 unknown.
TEST(IdentifyModel, TheModelTableWhole)
{
    // The names end in a blank because the generation suffix is joined straight on. '1' has no
    // entry and must come out as unknown.
    const std::map<char, const char *> names = {
        {'0', "Matrix 3000 "},      {'2', "Smart-UPS 250 "},    {'3', "Smart-UPS 400 "},
        {'4', "Smart-UPS 400 "},    {'5', "Matrix 5000 "},      {'6', "Smart-UPS 600 "},
        {'7', "Smart-UPS 900 "},    {'8', "Smart-UPS 1250 "},   {'9', "Smart-UPS 2000 "},
        {'A', "Smart-UPS 1400 "},   {'B', "Smart-UPS 1000 "},   {'C', "Smart-UPS 650 "},
        {'D', "Smart-UPS 420 "},    {'E', "Smart-UPS 280 "},    {'F', "Smart-UPS 450 "},
        {'G', "Smart-UPS 700 "},    {'H', "Smart-UPS 700XL "},  {'I', "Smart-UPS 1000 "},
        {'J', "Smart-UPS 1000XL "}, {'K', "Smart-UPS 1400 "},   {'L', "Smart-UPS 1400XL "},
        {'M', "Smart-UPS 2200 "},   {'N', "Smart-UPS 2200XL "}, {'O', "Smart-UPS 3000 "},
        {'P', "Smart-UPS 5000 "},   {'Q', "Back-UPS "},
    };
    int known = 0;
    // Starts at 1, so the NUL character is not tried.
    for (int b = 1; b < 256; ++b) {
        const QChar key = QChar::fromLatin1(static_cast<char>(b));
        const auto it = names.find(static_cast<char>(b));
        const QString expected = QString::fromUtf8(it == names.end() ? "Неопределено " : it->second);
        // The fixed 'Q' only completes the reply; the name must depend on the first character
        // alone.
        EXPECT_EQ(identifyModel(QString(key) + u'Q').modelName, expected) << "first character " << b;
        known += it == names.end() ? 0 : 1;
    }
    // Nine digits and the letters A to Q make 26. The count shows that the loop reached each entry
    // of the map, and it must change when a model is added.
    EXPECT_EQ(known, 26);
}

TEST(ModelText, ThirdGenerationAppendsDirectlyToWhateverTheNameQueryGave)
{
    // "GW" is a generation whose name comes from the unit, so even the text for a missing answer
    // gets "III", with no blank put between and trailing blanks kept.
    const ModelInfo info = identifyModel(QStringLiteral("GW"));
    EXPECT_EQ(modelText(info, QString::fromUtf8("отсутствует")), QString::fromUtf8("отсутствуетIII"));
    EXPECT_EQ(modelText(info, QStringLiteral("SMART-UPS 700   ")), QStringLiteral("SMART-UPS 700   III"));
}

// One pass, not repeated: the three blanks of "a   b" become two, and the later pair in "a  b  c"
// stays.
TEST(ReduceFirstDoubleBlank, ReplacesOnlyTheFirstPair)
{
    const struct
    {
        const char *text;
        const char *reduced;
    } cases[] = {
        {"a  b  c", "a b  c"},
        {"a   b", "a  b"},
        {"SMART-UPS 700  III", "SMART-UPS 700 III"},
        {"Smart-UPS 700 II", "Smart-UPS 700 II"},
        {"  ", " "},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reduceFirstDoubleBlank(QString::fromLatin1(c.text)), QString::fromLatin1(c.reduced))
            << c.text;
}

// First- and second-generation units are asked "Y" in place of register 4, and nothing else differs.
TEST(PollLists, DifferOnlyInTheRegisterFourPosition)
{
    // These stop the test on a wrong length, since the loop below indexes both lists up to 27 and
    // would read past the end of a shorter one.
    ASSERT_EQ(std::strlen(kPollList), 28u);
    ASSERT_EQ(std::strlen(kPollListGen2), 28u);
    for (std::size_t i = 0; i < 28; ++i) {
        // Counted from 0, so this is the 26th command. Inserting a command before it in the lists
        // moves this position and the length above.
        if (i == 25) {
            EXPECT_EQ(kPollList[i], '4');
            EXPECT_EQ(kPollListGen2[i], 'Y');
        } else {
            EXPECT_EQ(kPollList[i], kPollListGen2[i]) << i;
        }
    }
}

} // namespace
