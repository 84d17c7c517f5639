/*
 * Turns the text of a reply into a number and, for the tray, into a rounded integer. StrToValue
 * makes one forward pass through KeptChars, which hides the dropped characters, and collects
 * integer and fraction digits in separate ASCII buffers. Those are joined into one normalised
 * string for std::from_chars. trayFigure feeds the result to roundHalfEven, which saturates before
 * it converts to int.
 */
#include "protocol/NumberReading.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kestrel {

namespace {

// Digits of other scripts are refused, because StrToValue narrows each accepted digit to a char.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isMark(QChar c)
{
    return c == u'.' || c == u',';
}

bool isKept(QChar c)
{
    return isAsciiDigit(c) || isMark(c) || c == u'-';
}

// Walks the kept characters of a text, skipping the dropped ones.
class KeptChars
{
public:
    // Skipping here and after every step keeps m_pos on a kept character or at the end, so peek()
    // needs only an atEnd() check first. The view does not own the text, which must outlive the
    // walker.
    explicit KeptChars(QStringView text) : m_text(text) { skipDropped(); }
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text[m_pos]; }
    void next()
    {
        ++m_pos;
        skipDropped();
    }

private:
    void skipDropped()
    {
        while (m_pos < m_text.size() && !isKept(m_text[m_pos]))
            ++m_pos;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// A double has at most 309 integer digits; more than that always overflows. Fraction digits
// beyond this many no longer change the nearest double in any practical case, and capping them
// keeps a text of megabytes cheap to read.
constexpr std::size_t kMaxIntegerDigits = 309;
constexpr std::size_t kMaxFractionDigits = 800;

} // namespace

double StrToValue(QStringView text)
{
    KeptChars chars(text);
    bool negative = false;
    if (!chars.atEnd() && chars.peek() == u'-') {
        negative = true;
        chars.next();
    }

    std::string integerDigits; // without leading zeros
    bool sawDigit = false;
    bool tooLarge = false;
    for (; !chars.atEnd() && isAsciiDigit(chars.peek()); chars.next()) {
        sawDigit = true;
        const char d = static_cast<char>(chars.peek().unicode());
        // Leading zeros must not use up the digit limit. "027,65" stores "27" here.
        if (integerDigits.empty() && d == '0')
            continue;
        if (integerDigits.size() >= kMaxIntegerDigits)
            tooLarge = true; // keep scanning only to consume the digits
        else
            integerDigits.push_back(d);
    }

    std::string fractionDigits;
    if (!chars.atEnd() && isMark(chars.peek())) {
        chars.next();
        for (; !chars.atEnd() && isAsciiDigit(chars.peek()); chars.next()) {
            sawDigit = true;
            // Digits past the cap are still consumed, just not stored.
            if (fractionDigits.size() < kMaxFractionDigits)
                fractionDigits.push_back(static_cast<char>(chars.peek().unicode()));
        }
    }

    if (!sawDigit)
        return 0.0;

    double magnitude = 0.0;
    if (tooLarge) {
        magnitude = std::numeric_limits<double>::max();
    } else {
        // Both sides of the point are always filled, so ",5" becomes "0.5" and "5" becomes "5.0".
        const std::string number = (integerDigits.empty() ? std::string("0") : integerDigits) + "." +
                                   (fractionDigits.empty() ? std::string("0") : fractionDigits);
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
        (void)end;
        // from_chars reports overflow and underflow with the same code and leaves magnitude
        // untouched. A stored integer digit means the value is at least 1, so it can only have
        // overflowed; without one it can only be too small.
        if (error == std::errc::result_out_of_range)
            magnitude = integerDigits.empty() ? 0.0 : std::numeric_limits<double>::max();
        else if (error != std::errc())
            magnitude = 0.0;
    }
    return negative ? -magnitude : magnitude;
}

int roundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double intMax = std::numeric_limits<int>::max();
    constexpr double intMin = std::numeric_limits<int>::min();
    // Both limits are handled before the cast, since converting a double outside the int range is
    // undefined.
    if (value >= intMax)
        return std::numeric_limits<int>::max();
    if (value <= intMin)
        return std::numeric_limits<int>::min();

    // floor keeps the fraction in [0, 1) for negative values too: -2.5 gives below -3 and fraction
    // 0.5, and as -3 is odd the result is -2.
    const double below = std::floor(value);
    const double fraction = value - below; // exact in this range
    double rounded = below;
    if (fraction > 0.5)
        rounded = below + 1.0;
    else if (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)
        rounded = below + 1.0;
    return static_cast<int>(rounded);
}

QString trayFigure(QStringView text)
{
    return QString::number(roundHalfEven(StrToValue(text)));
}

} // namespace kestrel
