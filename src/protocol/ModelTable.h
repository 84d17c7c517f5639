#pragma once

#include <QString>

namespace kestrel {

// The poll list set at start, and the one for first- and second-generation units, which are
// not asked for register 4 (position 26 holds a second "Y" instead).
inline constexpr char kPollList[] = "YcmnxBg>kEsoNlLMuOCFjPfQ0456";
inline constexpr char kPollListGen2[] = "YcmnxBg>kEsoNlLMuOCFjPfQ0Y56";

// Shown once, in a warning box, for units the program was not made for.
inline constexpr char kModelWarningText[] =
    "Программа не адаптирована под данную модель UPS. Корректная работа не гарантируется";

// What the reply to "V" says about the unit: its first character names the model, its
// second the generation.
struct ModelInfo
{
    QString modelName;            // from the first character; ends with a blank
    QString generationText;       // "I", "II", "III", "ультра" or "неопределено"
    int generation = 0;           // 2 or 3; 0 when the generation is not recognised (left unchanged)
    bool replacePollList = false; // switch to kPollListGen2
    bool warn = false;            // show kModelWarningText
    bool askModelName = false;    // third generation: the name comes from the code-1 query
};

// A reply shorter than two characters (also "отсутствует", the text of no reply) leaves the
// generation unrecognised.
ModelInfo identifyModel(const QString &vReply);

// The model text: for a unit that is asked for its name, the reply to that query followed
// directly by the generation text; otherwise the table's model name followed by it.
QString modelText(const ModelInfo &info, const QString &modelNameReply);

// Replaces the first occurrence of two blanks by one blank, and only that one.
QString reduceFirstDoubleBlank(QString text);

} // namespace kestrel
