// The German string table. Every user-visible text of KZV lives here, by the
// number the rest of the program (and the site's documentation) knows it by.
#include "kzv/base/string_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kzv {
namespace {

// One row of the table: a resource number and a pointer to its string literal. Because the rows
// are constexpr, their order can be checked at compile time.
struct Entry {
  // The numbers are not contiguous. A gap such as 2004, between 2003 and 2005, is an unknown
  // number and yields the empty text.
  unsigned id;
  // The texts are UTF-8 literals. Some hold "%1".."%9" for FormatPlaceholders, and some pack
  // several parts separated by '\n'.
  const char* text;
};

// Kept sorted by id: LoadStringId looks texts up by binary search.
constexpr Entry kStrings[] = {
    // Document templates (name strings of the MDI documents).
    {136, "\nBediener\nBediener\n\n\nBediener.Document\nBediener Document"},
    {137, "\nKassierer\nKassierer\n\n\nKassierer.Document\nKassierer Document"},
    {138, "\nStatus\nStatus\n\n\nStatus.Document\nStatus Document"},
    {139, "\nProtokoll\nProtokoll\n\n\nProtokoll.Document\nProtokoll Document"},

    // Message boxes, titles and state texts.
    {2000, "Die Datei %1 konnte nicht gefunden werden."},
    {2001, "Durch diese Aktion gehen alle Änderungen verloren.\nSind Sie sicher?"},
    {2002, "Kassierer bereits vorhanden"},
    {2003, "Supervisor ist bereits vorhanden"},
    {2005, "Unbekannter Supervisor"},
    {2006, "Falsches Paßwort"},
    {2007, "Datenbank konnte nicht geöffnet werden."},
    {2009, "Unvollständige Supervisordaten"},
    {2010, "Sollen die Änderungen gespeichert werden?"},
    {2011, "Der aktuelle Supervisor kann nicht gelöscht werden"},
    {2012, "Wollen Sie den Supervisor %1 wirklich löschen?"},
    {2013, "Unvollständige Kassiererdaten"},
    {2014, "Ungültiges Datum <%1>\nDie Jahreszahl muß zwischen 1998 und 2037 liegen."},
    {2015, "Wollen Sie den Kassierer %1 wirklich löschen?"},
    {2016, "Geräte werden initialisiert"},
    {2017, "KZV Protokoll"},
    {2018, "COM%1 konnte nicht initialisiert werden."},
    {2022, "Status"},
    {2023, "Kassierer"},
    {2024, "Supervisor"},
    {2026, "Das Eingabegerät reagiert nicht."},
    {2027, "EnrollStart fehlgeschlagen"},
    {2028, "Übertragungs-Fehler"},
    {2029, "Video-Fehler"},
    {2030, "Auflage-Timeout"},
    {2031, "Prisma verschmutzt"},
    {2032, "Schlechte Aufnahmequalität"},
    {2033, "Qualität:"},
    {2034, "schlecht"},
    {2035, "mittel"},
    {2036, "gut"},
    {2037, "Enrollment fehlgeschlagen"},
    {2038, "Ungültiges Finger-Template"},
    {2039, "VerifyStart fehlgeschlagen"},
    {2040, "Match score:"},
    {2041, "Nicht erkannt"},
    {2042, "Finger erkannt"},
    {2043, "aktiv"},
    {2044,
     "Die Orvantik-Parameter konnten nicht gesetzt werden. Das Gerät arbeitet mit den "
     "Standardwerten."},
    {2045, "Orvantik konnte nicht initialisiert werden."},
    {2046, "%1 ist keine gültige Protokolldatei"},
    {2047, "Aktuelles Protokoll"},
    {2048, "Das Datum \"Gültig bis\" liegt vor dem Datum \"Gültig von\"."},
    {2049, "Erfassung erfolgreich (Qualität %1)"},
    {2050, "Erfassung fehlgeschlagen (Qualität %1)"},
    {2051, "Schwerwiegender Fehler"},
    {2052, "Finger erkannt (Match Score %1)"},
    {2053, "Finger nicht erkannt (Match Score %1)"},
    {2054, "Die Logdatei %1 konnte nicht erstellt bzw. geöffnet werden"},
    {2055, "Die Passwortbestätigung stimmt nicht mit dem vergebenen Passwort überein."},
    {2058, "Erfassung kann nicht gestartet werden."},
    {2059, "Abbruch nicht möglich."},

    // The operator interface's own messages.
    {2100, "Der gewählte Finger ist nicht erfasst; es wurde nichts gelöscht."},
    {2101, "Diese Fingererkennung kennt keinen Alarmfinger."},
    {2102, "Ungültiger Wert für „%1“."},
    {2103, "Ungültiger Wert für „%1“ unter „%2“."},
    {2104, "Zeitspannen ohne Uhrzeit werden nicht gespeichert. Gelöscht wird:\n%1"},

    // The reader test window ("Ravelok-Test").
    {2110, "Der Name %1 gehört einem Kassierer; für den Test ist ein anderer Name zu wählen."},
    {2111, "Das Lesegerät ist beschäftigt; bitte später noch einmal versuchen."},
    {2112, "Sensortest nicht möglich"},
    {2113, "Test-Bitmap nicht möglich"},
    {2114, "Sound nicht möglich"},
    {2115, "Erfassen nicht möglich"},
    {2116, "Identifikation nicht möglich"},
    {2117, "Person kann nicht gelöscht werden"},
    {2118, "Erfassung erfolgreich"},
    {2119, "Identifikation erfolgreich: %1"},
    {2120, "Nicht identifiziert"},
    {2121, "Löschen erfolgreich"},
    {2122, "Erfassen nicht möglich: %1"},
    {2123, "Identifikation nicht möglich: %1"},
    {2124, "Löschen nicht möglich: %1"},
    {2125, "Bitte geben Sie die Nummer des Sounds ein."},
    {2126, "Sound %1 kann nicht abgespielt werden: Die Datei %2 fehlt."},
    {2127, "Sound %1 kann nicht abgespielt werden: Die Datei %2 ist keine abspielbare WAV-Datei."},

    // Event texts ("%1" cashier or supervisor name, "%2" cashier number).
    {2500, "Interner Schleusenalarm: Innen- und Außentür sind gleichzeitig offen."},
    {2503, "Zutritt verweigert: Ungültige ID wurde eingegeben"},
    {2504, "Zutritt für Kassierer %1 (ID %2) verweigert: Gesperrt"},
    {2505, "Zutritt für Kassierer %1 (ID %2) verweigert: Personenvereinzelung fehlgeschlagen"},
    {2506, "Zutritt für Kassierer %1 (ID %2) verweigert: Fingererkennung fehlgeschlagen"},
    {2507, "Gewicht für Kassierer %1 (ID %2) registriert"},
    {2508, "1. Finger für Kassierer %1 (ID %2) registriert. Qualität:"},
    {2509, "Registrierung für Kassierer %1 (ID %2) fehlgeschlagen"},
    {2510, "Innentürfreigabe für Kassierer %1 (ID %2) erteilt"},
    {2511, "Kassierer %1 (ID %2) nach Innentürfreigabe nicht eingetreten"},
    {2512, "Supervisor angemeldet"},
    {2513, "Supervisor abgemeldet"},
    {2514, "Neuer Supervisor angelegt: %1"},
    {2515, "Supervisordaten geändert für: %1"},
    {2516, "Supervisor %1 gelöscht"},
    {2517, "Neuer Kassierer angelegt: %1"},
    {2518, "Kassiererdaten geändert für: %1"},
    {2519, "Kassierer %1 gelöscht"},
    {2520, "Programmstart"},
    {2521, "Programmende"},
    {2524, "Zutritt für Kassierer %1 (ID %2) verweigert: Gültigkeitszeitraum abgelaufen"},
    {2525, "Orvantik Übertragungsfehler"},
    {2526, "Orvantik Video-Fehler"},
    {2527, "Orvantik Glasscheibe verunreinigt"},
    {2528, "Orvantik Template Problem"},
    {2529, "2. Finger für Kassierer %1 (ID %2) registriert. Qualität:"},
    {2530, "Registrierungsvorgang für Kassierer %1 (ID %2) fehlgeschlagen. Qualität: "},
    {2531, "Finger von Kassierer %1 (ID %2) nicht erkannt, Match Score"},
    {2532, "Unbekannter Benutzer %1 hat versucht sich anzumelden"},
    {2533, "Benutzer %1 hat ein falsches Passwort eingegeben"},
    {2534, "Es wurde ein stiller Alarm durch Eingabe einer vierstelligen Kassierer-ID ausgelöst."},
    {2535, "1. Finger für Kassierer %1 (ID %2) registriert."},
    {2536, "2. Finger für Kassierer %1 (ID %2) registriert."},
    {2537, "Finger wurde bereits erfaßt, "},
    {2538, "Registrierungsvorgang für Kassierer %1 (ID %2) fehlgeschlagen. "},
    {2539, "Finger nicht erkannt"},
    {2540, "Finger nicht eindeutig."},
    {2541, "(2. Finger)"},
    {2542, "(1. Finger)"},
    {2543, "Finger konnte keiner erfaßten Person zugeordnet werden"},
    {2544, "Unbekannte Ausnahme"},
    {2545, "Verbindung zur Fingererkennungs-Hardware nicht möglich (%1)"},
    {2546, "Die Fingerdaten-Datei %1 konnte nicht erstellt bzw. geöffnet werden."},
    {2547, "Finger konnte nicht gelöscht werden."},

    // Settings refused at start (bit numbers of the I/O device).
    {2600, "Die Bitnummer %1 für %2 in der Datei %3 ist ungültig (erlaubt sind 0 bis 7)."},
    {2601, "Die Bitnummer %1 für %2 in der Datei %3 ist bereits für %4 vergeben."},

    // Input-terminal display texts, slot n = string 2999 + n. Kept in UTF-8
    // here; the terminal driver converts them to code page 437 on the wire.
    {3000, "Raum verlassen"},
    {3001, "Innentür offen! Tür schliessen!"},
    {3002, "Außentür offen Tür schliessen!"},
    {3003, "Kassierer-Nr:"},
    {3004, "Nummer ungültig"},
    {3005, "Kassierer gesperrt"},
    {3006, "Gewicht ungültig"},
    {3007, "Finger auflegen"},
    {3008, "Finger wegnehmen und warten"},
    {3009, "Finger nicht erkannt"},
    {3010, "Nicht erkannt"},
    {3011, "Gewicht registriert"},
    {3012, "2 Finger werden registriert"},
    {3013, "1 Finger wird registriert"},
    {3014, "Fehler! Nochmal registrieren"},
    {3015, "Kassenzutritt freigegeben"},
    {3016, "Fehler System neu starten"},
    {3017, "Fehler Service anrufen"},
    {3018, "Fehler Glas reinigen"},
    {3019, "Finger korrekt auflegen"},
    {3020, "Qual. schlecht Bitte wiederholen"},
    {3021, "Template Problem Service anrufen"},
    {3022, "1. Finger auflegen"},
    {3023, "2. Finger auflegen"},
    {3024, "Finger nochmals auflegen"},
    {3025, "1. Finger wird verifiziert"},

    // Device-bus and protocol-monitor messages.
    {9000, "COM %1 konnte nicht geöffnet werden"},
    {9002, "DRAV-Schnittstelle offline"},
    {9011, "Die Kommandonummer muß zwischen %1 und %2 liegen."},
    {9012, "Der Filter muß zwischen %1 und %2 liegen."},
    {9013, "Die Slave-Adresse muß zwischen %1 und %2 liegen."},
    {9015, "Slave %1 wurde nicht initialisiert"},
    {9016, "Die Meldung darf höchstens %1 Zeichen lang sein und kein STX, ETX oder Nullbyte enthalten."},
    {9017, "Die Hex-Eingabe braucht zwei Ziffern je Zeichen."},
    {9018, "Die Datei %1 konnte nicht angelegt werden."},

    // Command status texts by command number (status bar line, and after
    // a line break the tool tip where it has its own).
    {32771, "Supervisor anmelden"},
    {32772, "Supervisor abmelden"},
    {32773, "Supervisor bearbeiten"},
    {32774, "Kassierer bearbeiten"},
    {32775, "Aktuelles Protokoll anzeigen"},
    {32776, "Ermöglicht das Konfigurieren der Geräteparameter\nParameterkonfiguration"},
    {32777, "Geräte-Status anzeigen oder schließen"},
    {32778, "Bild des gewählten Ereignisses anzeigen"},
    {32787, "Datensatz löschen"},
    {32788, "Neuer Datensatz"},
    {32789, "Datensatz speichern"},
    {32791, "Archiviertes Protokoll aus einer Datei anzeigen"},
    {32795, "Datensatz ändern"},
    {32798, "Einen Finger am Orvantik-Leser zur Probe erfassen"},
    {32799, "Einen Finger am Orvantik-Leser zur Probe verifizieren"},
    {32800, "Den Fingerabdruck-Leser testen"},
    {32801, "Kassierer in eine Datei exportieren"},
    {32802, "Kassierer aus einer Datei importieren"},
    {32803, "Datenverkehr auf dem Bus des Standard-Protokolls beobachten"},
    {32804, "Datenverkehr auf dem Bus des UniIO-Protokolls beobachten"},

    // Frame idle text.
    {57345, "Bereit"},

    // The frame's own commands' status texts.
    {57606, "Papierformat und Ausrichtung für den Druck einrichten"},
    {57607, "Liste drucken"},
    {57610, "Liste neu einlesen"},
    {57664, "Info über KZV"},
    {57665, "KZV beenden"},
    {59392, "Symbolleiste ein- oder ausblenden"},
    {59393, "Statusleiste ein- oder ausblenden"},

    {61448, "Erfassung misslungen."},
    {61449,
     "Die eingegebene Zeitspanne ist nicht korrekt.\nBitte geben Sie die Zeitspanne in der "
     "folgenden Syntax ein:\n\nhh::mm - hh:mm (z.B. 17:00 - 20:30)"},
    {61450, "Der Daten-Export wurde erfolgreich durchgeführt."},
    {61451,
     "Der Kassierer %1 existiert bereits in der Datenbank.\nWollen Sie mit dem Import der "
     "anderen Kassiererdaten fortfahren?"},
    {61452, "Der Daten-Import wurde erfolgreich durchgeführt."},
    {61453, "Die Datei %1 ist keine gültige KZV-Import-Datei."},
    {61454, "Die Daten des Kassierers %1 (ID %2) wurden exportiert."},
    {61455, "Die Daten des Kassierers %1 (ID %2) wurden importiert."},
    {61456, "Interner Schleusenalarm: Person steht zu lange in der Schleuse."},
    {61457, "Stiller Alarm wurde ausgelöst durch Auflegen des Alarmfingers"},
    {61458,
     "Niemand steht auf der Waage. Zur Fingererfassung muss der Kassierer in der Schleuse auf der Waage "
     "stehen."},
    {61459, "Der Daten-Export ist fehlgeschlagen: %1"},
    {61460, "Der Kassierer %1 (ID %2) wurde nicht exportiert: ein Feld enthält \"|\", \";\" oder \"%\"."},
    {61461, "Zeile %1 wurde nicht importiert: %2"},
    {61462, "Der Daten-Import wurde nicht vollständig durchgeführt."},
    {61463, "ID %1 liegt nicht zwischen 10 und 99"},
    {61464, "ungültiger Name \"%1\""},
    {61465, "der Name %1 ist bereits vergeben"},
    {61466, "ungültiges Datum"},
    {61467, "Messwert nicht zwischen 0 und 255"},
    {61468, "Zeile %1: Zutrittszeiten ohne gültige Uhrzeit wurden übersprungen: %2"},
    {61480, "Innentür-Freigabe war beim Programmstart eingeschaltet und wurde ausgeschaltet"},
    {61481, "Außentür-Freigabe war beim Programmstart eingeschaltet und wurde ausgeschaltet"},
    {61482, "Stiller Alarm war beim Programmstart eingeschaltet und bleibt für seine Dauer eingeschaltet"},
    {61483, "ProtokollExport: Stand des letzten Exports nicht lesbar"},
    {61484, "ProtokollExport: Stand des Exports nicht gelöscht"},
    {61500, "ProtokollExport fehlgeschlagen: %1"},
    {61501, "Programmende durch Signal %1 angefordert"},
    {61520, "Warnung: Der Standort %1 gehört einem anderen Benutzer, der ihn austauschen könnte."},
    {61521, "Warnung: Der Standort %1 ist für andere beschreibbar; sie könnten seine Dateien austauschen."},
    {61522,
     "Warnung: Der Ordner %1 über dem Standort %2 gehört einem anderen Benutzer, der den Standort "
     "austauschen könnte."},
    {61523,
     "Warnung: Der Ordner %1 über dem Standort %2 ist für andere beschreibbar (ohne Sticky-Bit); sie "
     "könnten den Standort austauschen."},
    {61540, "Aus nicht bestätigt"},
    {61541, "Ein nicht bestätigt"},
    {61542, "Nicht aktuell: E/A-Modul antwortet nicht"},
    {61550, "Der Name des Kassierers %1."},
    {61551, "Der Name des Supervisors %1."},
    {61552, "Das Passwort %1."},
    {61553, "enthält Steuerzeichen"},
    {61554, "enthält unsichtbare Format-, Zeilen- oder Richtungszeichen"},
    {61555, "enthält ein Zeichen, das Unicode nicht vergeben oder für private Zwecke freigehalten hat"},
    {61556, "enthält kein sichtbares Zeichen"},
    {61557, "beginnt mit einem Akzent- oder Kombinationszeichen ohne Grundzeichen"},
    {61558, "beginnt mit einem Leerzeichen"},
    {61559, "endet mit einem Leerzeichen"},
    {61560, "E/A-Modul an COM%1 antwortet nicht"},
    {61561, "E/A-Modul an COM%1 antwortet wieder nach %2 s, wartende Befehle: %3"},
    {61562, "keine"},
    {61563, "%1 ein"},
    {61564, "%1 aus"},
    {61565, "Türöffner innen"},
    {61566, "Motorschloss außen"},
    {61567, "Alarmsummer"},
    {61568, "Anzeige Schleuse frei innen"},
    {61569, "Anzeige außen frei"},
    {61570, "Stiller Alarm"},
    {61571, "Ausgang %1"},
    {61572, "Abfrage der Ausgänge"},
    {61600,
     "Warnung: Der Standort %1 ist für die Gruppe \"%2\" beschreibbar, zu der auch andere Benutzer gehören; sie "
     "könnten seine Dateien austauschen."},
    {61601,
     "Warnung: Der Ordner %1 über dem Standort %2 ist für die Gruppe \"%3\" beschreibbar (ohne Sticky-Bit), zu "
     "der auch andere Benutzer gehören; sie könnten den Standort austauschen."},
    {61620,
     "Die Datei %1 ist eine symbolische Verknüpfung; KZV schreibt nicht hinein, die verknüpfte Datei bleibt "
     "unverändert."},
    {61621,
     "Warnung: Der Ordner %1, in den KZV schreibt, gehört einem anderen Benutzer, der seine Dateien austauschen "
     "könnte."},
    {61622,
     "Warnung: Der Ordner %1, in den KZV schreibt, ist für andere beschreibbar; sie könnten seine Dateien "
     "austauschen."},
    {61623,
     "Warnung: Der Ordner %1, in den KZV schreibt, ist für die Gruppe \"%2\" beschreibbar, zu der auch andere "
     "Benutzer gehören; sie könnten seine Dateien austauschen."},
    {61624,
     "Warnung: Der Ordner %1 über dem Ordner %2, in den KZV schreibt, gehört einem anderen Benutzer, der den Ordner "
     "austauschen könnte."},
    {61625,
     "Warnung: Der Ordner %1 über dem Ordner %2, in den KZV schreibt, ist für andere beschreibbar (ohne "
     "Sticky-Bit); sie könnten den Ordner austauschen."},
    {61626,
     "Warnung: Der Ordner %1 über dem Ordner %2, in den KZV schreibt, ist für die Gruppe \"%3\" beschreibbar "
     "(ohne Sticky-Bit), zu der auch andere Benutzer gehören; sie könnten den Ordner austauschen."},
    {61627,
     "Die Datei %1 ist eine symbolische Verknüpfung; KZV liest seine Einstellungen nicht über eine Verknüpfung. "
     "Legen Sie die Datei selbst an ihre Stelle."},
    {61628, "Die Datenbankdatei %1 war für andere Benutzer zugänglich; KZV hat sie auf den Eigentümer beschränkt."},
    {61629,
     "Warnung: Auf die Datenbankdatei %1 können andere Benutzer zugreifen, und KZV kann das nicht ändern; sie "
     "enthält die Passwörter der Supervisoren und die Daten der Kassierer."},
    {61630,
     "Warnung: Für die Programmsperre gibt es keinen eigenen Ordner: %1 ist kein Ordner dieses Benutzers oder "
     "kann nicht angelegt werden; das Programm startet ohne Schutz vor einem zweiten Start."},
    {61631,
     "Warnung: Der Name der Programmsperre im Ordner %1 wäre zu lang; das Programm startet ohne Schutz vor einem "
     "zweiten Start."},
    {61632,
     "Warnung: Die Verknüpfung %1 auf dem Weg zum Standort %2 gehört einem anderen Benutzer, der sie auf einen "
     "anderen Ordner richten könnte."},
    {61633,
     "Warnung: Die Verknüpfung %1 auf dem Weg zum Ordner %2, in den KZV schreibt, gehört einem anderen Benutzer, "
     "der sie auf einen anderen Ordner richten könnte."},
    {61634, "läuft bereits für %1, an das laufende Programm übergeben"},
    {61635, "Zweiter Programmstart an das laufende Programm übergeben"},
    {61636, "Die Programmsperre %1 kann nicht belegt werden."},
};

// Compares each adjacent pair. Using ">=" rejects a repeated id as well as a wrong order; for
// example, 2002 appearing twice, or 2001 placed after 2002, fails. A table with zero or one rows
// counts as sorted.
constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kStrings); ++i) {
    if (kStrings[i - 1].id >= kStrings[i].id) return false;
  }
  return true;
}
// A misplaced row becomes a build error. Without this check, lower_bound over unsorted rows could
// step past the wanted row, and LoadStringId would silently return the empty text.
static_assert(IsSorted(), "string table must be sorted by id without duplicates");

// Built once, so callers may keep the returned references for the whole run.
const std::array<std::string, std::size(kStrings)>& Texts() {
  // Built on first use. The initialisation of a function-local static runs once, even if threads
  // race to it. The array is allocated with new and never deleted, so references handed out stay
  // valid even while other statics are destroyed at exit.
  static const auto* texts = [] {
    auto* t = new std::array<std::string, std::size(kStrings)>();
    // Slot i holds the text of kStrings[i]. LoadStringId relies on this pairing when it turns a
    // search position into an index.
    for (size_t i = 0; i < std::size(kStrings); ++i) (*t)[i] = kStrings[i].text;
    return t;
  }();
  return *texts;
}

}  // namespace

// Finds the row by binary search over the sorted numbers and returns a reference into the array
// built by Texts(), never a copy.
const std::string& LoadStringId(unsigned id) {
  // One static empty string serves every unknown number, so the returned reference stays valid
  // like the others.
  static const std::string kEmpty;
  const auto* end = std::end(kStrings);
  // The comparator takes (row, number) and returns the first row whose id is not less than the
  // number. For 2004 that is the row for 2005; for 99999 it is end.
  const auto* it = std::lower_bound(std::begin(kStrings), end, id, [](const Entry& e, unsigned v) { return e.id < v; });
  // Both tests are needed. "end" covers numbers above the last row (61636), and the id mismatch
  // covers gaps, as with 2004 landing on 2005.
  if (it == end || it->id != id) return kEmpty;
  // The distance from the table's start is the row index, which is also the index into Texts().
  // The same number therefore always yields the same object, as the test at 670 checks.
  return Texts()[static_cast<size_t>(it - std::begin(kStrings))];
}

// An unknown number gives an empty text, so the result is empty whatever arguments are passed.
std::string FormatStringId(unsigned id, std::initializer_list<std::string_view> args) {
  return FormatPlaceholders(LoadStringId(id), args);
}

// One pass over the text: an argument that itself contains "%2" is copied
// as it is and never expanded again. A placeholder without an argument
// stays in the text so the gap is visible.
std::string FormatPlaceholders(std::string_view text, std::initializer_list<std::string_view> args) {
  // The reserve leaves room for short arguments; longer ones let the string grow as usual.
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A placeholder is '%' followed by a single digit from 1 to 9. So "%0", "%%", "% " and a '%'
    // at the very end are copied as they are. "%12" is read as %1 followed by a literal "2", which
    // means at most nine arguments can be addressed.
    if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      // The digit '1' maps to index 0. For example, "%2" with {"a", "b"} picks "b".
      const size_t index = static_cast<size_t>(text[i + 1] - '1');
      // If the index has no argument, the code falls through: this iteration copies the '%' and
      // the next iteration copies the digit. So "%3" with one argument stays "%3".
      if (index < args.size()) {
        // The argument goes straight into the output, while i moves only through the text. Any
        // "%2" inside an argument is therefore never scanned.
        out.append(*(args.begin() + index));
        // Together with the loop's own ++i, this steps over both the '%' and the digit.
        ++i;
        continue;
      }
    }
    // Every other byte is copied unchanged. This includes the bytes of multi-byte UTF-8
    // characters, which are all 0x80 or above and so can never be taken for '%' or a digit.
    out.push_back(c);
  }
  return out;
}

}  // namespace kzv
