/*
 * Splits the reply to "V" into a model name and a generation and joins them into display text.
 * identifyModel fills a fresh ModelInfo: the first character goes through the name table, the
 * second through applyGeneration, and neither lookup depends on the other. modelText later chooses
 * between the table's name and a name queried from the unit. The functions keep no state, so
 * acting on the flags is left to the caller.
 */
#include "protocol/ModelTable.h"

namespace kestrel {

namespace {

struct Model
{
    char16_t key;
    const char *name;
};

constexpr Model kModels[] = {
    {u'0', "Matrix 3000 "},      {u'2', "Smart-UPS 250 "},    {u'3', "Smart-UPS 400 "},
    {u'4', "Smart-UPS 400 "},    {u'5', "Matrix 5000 "},      {u'6', "Smart-UPS 600 "},
    {u'7', "Smart-UPS 900 "},    {u'8', "Smart-UPS 1250 "},   {u'9', "Smart-UPS 2000 "},
    {u'A', "Smart-UPS 1400 "},   {u'B', "Smart-UPS 1000 "},   {u'C', "Smart-UPS 650 "},
    {u'D', "Smart-UPS 420 "},    {u'E', "Smart-UPS 280 "},    {u'F', "Smart-UPS 450 "},
    {u'G', "Smart-UPS 700 "},    {u'H', "Smart-UPS 700XL "},  {u'I', "Smart-UPS 1000 "},
    {u'J', "Smart-UPS 1000XL "}, {u'K', "Smart-UPS 1400 "},   {u'L', "Smart-UPS 1400XL "},
    {u'M', "Smart-UPS 2200 "},   {u'N', "Smart-UPS 2200XL "}, {u'O', "Smart-UPS 3000 "},
    {u'P', "Smart-UPS 5000 "},   {u'Q', "Back-UPS "},
};

// The name ends with a blank like the table's entries, because modelText adds no separator of its
// own.
constexpr char kUnknownModel[] = "Неопределено ";
constexpr char kUnknownGeneration[] = "неопределено";

QString modelName(QChar key)
{
    for (const Model &model : kModels) {
        if (key == QChar(model.key))
            return QString::fromUtf8(model.name);
    }
    return QString::fromUtf8(kUnknownModel);
}

// An unlisted key changes only the text, so generation stays 0 and the flags stay false. "T"
// shares number 2 and the poll list with "Q"; only its text and the warning set it apart.
void applyGeneration(ModelInfo &info, QChar key)
{
    info.generationText = QString::fromUtf8(kUnknownGeneration);
    if (key == u'Q') {
        info.generationText = QStringLiteral("II");
        info.generation = 2;
        info.replacePollList = true;
    } else if (key == u'T') {
        info.generationText = QStringLiteral("I");
        info.generation = 2;
        info.replacePollList = true;
        info.warn = true;
    } else if (key == u'U') {
        info.generationText = QString::fromUtf8("ультра");
        info.generation = 3;
        info.warn = true;
    } else if (key == u'W') {
        info.generationText = QStringLiteral("III");
        info.generation = 3;
        info.askModelName = true;
    }
}

} // namespace

ModelInfo identifyModel(const QString &vReply)
{
    ModelInfo info;
    info.modelName = vReply.isEmpty() ? QString::fromUtf8(kUnknownModel) : modelName(vReply[0]);
    // The null QChar given for a short reply matches no branch. A reply "6Q" gives "Smart-UPS 600
    // " and "II", which modelText joins to "Smart-UPS 600 II".
    applyGeneration(info, vReply.size() >= 2 ? vReply[1] : QChar());
    return info;
}

QString modelText(const ModelInfo &info, const QString &modelNameReply)
{
    if (info.askModelName)
        return modelNameReply + info.generationText;
    return info.modelName + info.generationText;
}

QString reduceFirstDoubleBlank(QString text)
{
    // A run of three blanks still leaves two, since the search is not repeated.
    const qsizetype at = text.indexOf(QStringLiteral("  "));
    if (at >= 0)
        text.replace(at, 2, QStringLiteral(" "));
    return text;
}

} // namespace kestrel
