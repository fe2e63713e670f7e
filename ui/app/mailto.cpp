/*
 * Turns a mailto: link into addressees and a subject, or refuses it whole. ParseMailto cuts the
 * link at '?', '&' and '=' while it is still encoded, and the helpers decode and check each piece
 * afterwards, so an encoded separator stays part of its value.
 */
#include "ui/app/mailto.h"

#include <QUrl>
#include <QUrlQuery>

namespace velmar::ui {

namespace {

// The control category covers CR, LF, tab and NUL. U+2028 and U+2029 break lines too but have
// categories of their own, hence the two extra tests.
bool HasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

// Comma-separated, percent-encoded addresses; false when one is unfit.
bool AddAddresses(const QString& encoded, std::vector<std::string>& out)
{
    for (const QString& part : encoded.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString address = QUrl::fromPercentEncoding(part.toUtf8()).trimmed();
        if (address.isEmpty())
            continue;
        if (HasControl(address) || address.contains(QLatin1Char(' ')))
            return false;
        // Addresses added before an unfit one stay in out; the caller discards the whole request
        // then.
        out.push_back(address.toStdString());
    }
    return true;
}

} // namespace

std::optional<MailtoRequest> ParseMailto(const QString& link)
{
    if (link.size() > kMaxMailtoLength || !link.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = link.mid(7);
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    MailtoRequest out;
    if (!AddAddresses(rest.left(q < 0 ? rest.size() : q), out.To))
        return std::nullopt;
    if (q >= 0) {
        bool subject = false;
        for (const QString& field : rest.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // Only the first '=' separates, so "subject=a=b" gives "a=b". A bare "subject" counts
            // as an empty one and still shuts out later subjects.
            const qsizetype eq = field.indexOf(QLatin1Char('='));
            const QString name = (eq < 0 ? field : field.left(eq)).toLower();
            const QString value = eq < 0 ? QString() : field.mid(eq + 1);
            if (name == QLatin1String("to")) {
                if (!AddAddresses(value, out.To))
                    return std::nullopt;
            } else if (name == QLatin1String("subject") && !subject) {
                subject = true;
                // '+' is a plus in mailto:, not a space.
                const QString text = QUrl::fromPercentEncoding(value.toUtf8());
                if (HasControl(text))
                    return std::nullopt;
                out.Subject = text.toStdString();
            }
        }
    }
    // A bare "mailto:" also gets here and gives an empty request, not nullopt.
    return out;
}

} // namespace velmar::ui
