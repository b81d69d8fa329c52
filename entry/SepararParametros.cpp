#include "entry/SepararParametros.h"

#include "framework/core/HostContext.h"
#include "framework/core/Text.h"

#include <QStringList>
#include <stdexcept>

namespace {

constexpr QChar kBlank = u' ';
constexpr QChar kQuote = u'"';

bool esControl(QChar c) {
    return c.unicode() < 32;
}

// "AND" at the start, the ASCII letters a to z taken as capitals; no word boundary after it.
bool empiezaPorAnd(const QString &entrada) {
    static constexpr char16_t kAnd[] = u"AND";
    if (entrada.size() < 3)
        return false;
    for (qsizetype i = 0; i < 3; ++i) {
        char16_t c = entrada[i].unicode();
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - (u'a' - u'A'));
        if (c != kAnd[i])
            return false;
    }
    return true;
}

} // namespace

void SepararParametros(QString &pStParametros) {
    if (pStParametros.size() > kLongitudMaximaParametros)
        throw std::length_error(QStringLiteral("Los parámetros adicionales tienen %1 caracteres; "
                                               "el máximo es %2.")
                                    .arg(pStParametros.size())
                                    .arg(kLongitudMaximaParametros)
                                    .toStdString());

    // The rest is walked by position rather than cut off the front of a copy, so the work stays
    // linear in the length. Trailing characters up to code 32 never reach an entry (entries are
    // trimmed, and quotes are not among them), so they are left out once at the start.
    const QString texto = pStParametros;
    qsizetype fin = texto.size();
    while (fin > 0 && fw::text::isTrimmable(texto[fin - 1]))
        --fin;
    const QStringView vista(texto);

    QStringList entradas;
    qsizetype pos = 0;
    while (pos < fin) {
        if (texto[pos] == kBlank) {
            // Only the first entry: the host's text is not trimmed before it.
            entradas.append(QString());
        } else {
            qsizetype limite = texto.indexOf(kBlank, pos);
            if (limite < 0 || limite > fin)
                limite = fin;
            // Leading control characters before a quote are trimmed off, and the quote opens a
            // quoted entry as it would at the start.
            qsizetype comilla = pos;
            while (comilla < limite && esControl(texto[comilla]))
                ++comilla;
            if (comilla < limite && texto[comilla] == kQuote) {
                const qsizetype cierre = texto.indexOf(kQuote, comilla + 1);
                if (cierre >= 0) {
                    entradas.append(
                        fw::text::trimmed(vista.sliced(comilla + 1, cierre - comilla - 1)));
                    pos = cierre + 1;
                } else {
                    entradas.append(QString());
                    pos = comilla + 1;
                }
            } else {
                entradas.append(fw::text::trimmed(vista.sliced(pos, limite - pos)));
                pos = limite;
            }
        }
        while (pos < fin && fw::text::isTrimmable(texto[pos]))
            ++pos;
    }

    QString filtro;
    for (const QString &entrada : entradas)
        if (empiezaPorAnd(entrada))
            filtro = entrada;
    gSlParams = std::move(entradas);
    pStParametros = filtro;
}
