/*
 * Decides before a run starts whether the serial numbers and WWNs its drives would get can be
 * given. RunNumbersInputFromRecords gathers settings, counters, port order and scanned barcodes
 * into one input, and CheckRunNumbers works from that input. It first checks the settings keys the
 * numbers come from, then rehearses the hand-out with AllocateRunSerials and checks each number's
 * form and that no two ports share one. Problems collect as text lines, an empty list meaning that
 * none was found, and RunNumbersRefusal joins them into one message. The rehearsal is reached only
 * when the key checks found nothing.
 */
#include "KQLib/run/RunNumbers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

// The length is bounded by N because a text that fills its field has no terminator; an unbounded
// read would run on into the next member.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A text key's field as it stands.
std::string FieldText(const IniKeyDef& k) {
    const char* text = static_cast<const char*>(k.field.ptr);
    return k.field.isText && text ? std::string(text, strnlen(text, k.field.size)) : std::string();
}

// A blank (0x20) counts as printable and DEL (0x7F) does not, so the checks for a blank at either
// end of a number have to be made separately.
bool Printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
}

bool DecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool HexDigit(char c) {
    return DecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A character as a problem line names it.
std::string CharName(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') return "a blank";
    if (c == '\t') return "a TAB";
    if (Printable(c)) return StrFormat("'%c'", c);
    return StrFormat("the byte 0x%02X", u);
}

// "[DeviceSetting] Key=value", the value shown as plain text.
std::string KeyValue(const char* key, std::string_view value) {
    return StrFormat("[DeviceSetting] %s=%s", key, PrintableText(value).c_str());
}

// Ports are counted from 0 in the code and from 1 in the texts: port 0 is shown as "Port(1)".
std::string PortName(int port) {
    return StrFormat("Port(%d)", port + 1);
}

// The first character of text outside the counter's digits, as a problem; empty when none.
std::string DigitProblem(const char* key, std::string_view text, bool decimal, const char* decimalKey) {
    // Stops at the first wrong character and names its position counted from 1: "12A4" for a
    // decimal counter gives 'A' at position 3, while a hexadecimal counter accepts it. An empty
    // text yields no problem here, so the callers test for that first.
    for (size_t i = 0; i < text.size(); ++i) {
        if (decimal ? DecimalDigit(text[i]) : HexDigit(text[i])) continue;
        return KeyValue(key, text) +
               StrFormat(" holds %s at position %zu, which ", CharName(text[i]).c_str(), i + 1) +
               (decimal ? StrFormat("a decimal counter (%s=1) does not hold: only 0-9", decimalKey)
                        : StrFormat("a hexadecimal counter (%s=0) does not hold: only 0-9, A-F, a-f",
                                    decimalKey));
    }
    return {};
}

// The rules of a counter: not empty, its digits only, exactly places characters (never cut or
// padded to fit).
void CheckCounter(std::vector<std::string>& problems, const char* key, const std::string& text, bool decimal,
                  const char* decimalKey, size_t places, const char* placesName) {
    // At most one problem is reported per counter, in the order empty, wrong character, wrong
    // length. The length is judged only once every character is a digit of the counter's base.
    if (text.empty()) {
        problems.push_back(
            StrFormat("[DeviceSetting] %s is empty: the counter gives no number, and none is "
                      "made up for it",
                      key));
        return;
    }
    if (std::string why = DigitProblem(key, text, decimal, decimalKey); !why.empty()) {
        problems.push_back(std::move(why));
        return;
    }
    // With four '#' places the counter "123" is refused rather than taken as "0123".
    if (text.size() != places)
        problems.push_back(KeyValue(key, text) + StrFormat(" has %zu characters where %s %zu: a counter is "
                                                           "never cut or padded to fit",
                                                           text.size(), placesName, places));
}

// The mask and the keys the counter's serial numbers are composed from.
void CheckSerialKeys(std::vector<std::string>& problems, const SerialRunConfig& c,
                     const std::string& serialNum, size_t numbered) {
    const std::string& mask = c.mask;
    // The first four checks of the mask each end the function, because the later ones count places
    // and compare lengths, which says little about a mask that is itself unusable. After them the
    // problems add up, so that one refusal can name several keys.
    for (size_t i = 0; i < mask.size(); ++i) {
        if (Printable(mask[i])) continue;
        problems.push_back(KeyValue("SerialString", mask) +
                           StrFormat(" holds %s at position %zu: a serial number holds printable ASCII only",
                                     CharName(mask[i]).c_str(), i + 1));
        return;
    }
    if (mask.size() > kSnMaskMax) {
        problems.push_back(KeyValue("SerialString", mask) +
                           StrFormat(" has %zu characters: a drive's serial number holds %zu", mask.size(),
                                     kDriveSerialChars));
        return;
    }
    // An empty mask passes the loop and the length check, so it is excluded here before front()
    // and back(), which need at least one character. It is then refused below for having no '#'
    // place.
    if (!mask.empty() && (mask.front() == ' ' || mask.back() == ' ')) {
        problems.push_back(
            KeyValue("SerialString", mask) +
            " begins or ends with a blank, which the drive's serial-number field does not keep");
        return;
    }
    // Each '#' stands for one counter digit and each '%' for one character of the date code. The
    // mask "AB%%####" therefore needs a date code of at least 2 characters, a counter of exactly 4
    // digits and SNLength=8.
    const size_t places = static_cast<size_t>(std::count(mask.begin(), mask.end(), '#'));
    const size_t datePlaces = static_cast<size_t>(std::count(mask.begin(), mask.end(), '%'));
    if (places == 0) {
        problems.push_back(KeyValue("SerialString", mask) +
                           " has no '#' place: every drive would get the same serial number");
        return;
    }
    if (datePlaces > static_cast<size_t>(kSnDateMax))
        problems.push_back(KeyValue("SerialString", mask) +
                           StrFormat(" has %zu '%%' places: the date code has %d", datePlaces, kSnDateMax));
    else if (c.dateCode.size() < datePlaces)
        problems.push_back(
            KeyValue("SNTime", c.dateCode) +
            StrFormat(" has %zu characters for the mask's %zu '%%' places", c.dateCode.size(), datePlaces));
    if (c.snLength != static_cast<int>(mask.size()))
        problems.push_back(StrFormat("[DeviceSetting] SNLength=%d is not the length %zu of the mask ",
                                     c.snLength, mask.size()) +
                           KeyValue("SerialString", mask) + ": a serial number is never cut or padded");
    CheckCounter(problems, "SerialNum", serialNum, c.snDecimal, "SNDecimal", places,
                 "the mask's '#' places are");
    // Unlike the counter, the end number may be shorter than the '#' places: with four places "99"
    // passes and "10000" is refused. Whether the end lies behind the current counter is not
    // checked here.
    if (c.enEndSn) {
        const std::string& end = c.endSerialNum;
        if (end.empty())
            problems.push_back("[DeviceSetting] EndSerialNum is empty while EnEndSN=1: no end is set");
        else if (std::string why = DigitProblem("EndSerialNum", end, c.snDecimal, "SNDecimal"); !why.empty())
            problems.push_back(std::move(why));
        else if (end.size() > places)
            problems.push_back(
                KeyValue("EndSerialNum", end) +
                StrFormat(" has %zu characters, more than the mask's %zu '#' places", end.size(), places));
    }
    // A counter that does not step is accepted for a single drive; from two drives on they would
    // share its one value.
    if (!c.snAutoInc && numbered > 1)
        problems.push_back(
            StrFormat("[DeviceSetting] SNAutoInc=0 (\"Don't Auto Increase\") would give all %zu "
                      "drives of the run one serial number: choose \"Auto Increase\", or run "
                      "one drive at a time",
                      numbered));
}

void CheckWwnKeys(std::vector<std::string>& problems, const SerialRunConfig& c, const std::string& uid,
                  const std::string& oui, size_t numbered) {
    if (oui.size() != kOuiDigits || !std::all_of(oui.begin(), oui.end(), HexDigit))
        problems.push_back(KeyValue("OUI", oui) + StrFormat(" is not %zu hexadecimal digits", kOuiDigits));
    CheckCounter(problems, "UID", uid, c.uidDecimal, "UIDDecimal", kUidDigits, "a UID has");
    // numbered holds only the ports that take their WWN from the UID counter, so a run of two
    // drives passes without steps when one of them has a scanned WWN.
    if (!c.uidAutoInc && numbered > 1)
        problems.push_back(
            StrFormat("[DeviceSetting] UIDAutoInc=0 (\"Don't Auto Increase\") would give all %zu "
                      "drives of the run one WWN: choose \"Auto Increase\", or run one drive at a "
                      "time",
                      numbered));
}

// Converts ASCII letters only. WWNs are compared in this form, so that "5abc" and "5ABC" count as
// the same number.
std::string Upper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// A serial number as the drive reads back: its field is filled up with blanks.
std::string DriveSerialForm(std::string sn) {
    while (!sn.empty() && sn.back() == ' ') sn.pop_back();
    return sn;
}

// One distinct number with the ports that would carry it; more than one port in the list is a
// duplicate.
struct GivenNumber {
    std::string form;  // as the drive will carry it
    std::vector<int> ports;
};

// Adds port under the number's drive form; the first port that took it is kept first.
void Note(std::vector<GivenNumber>& given, const std::string& form, int port) {
    for (GivenNumber& g : given) {
        if (g.form != form) continue;
        g.ports.push_back(port);
        return;
    }
    given.push_back({form, {port}});
}

std::string PortList(const std::vector<int>& ports) {
    std::string out;
    for (int p : ports) out += (out.empty() ? "" : ", ") + PortName(p);
    return out;
}

}  // namespace

// Returns the end of a sentence that the caller begins with the port and the number, or an empty
// text when the form is good. The empty case has to come first, since front() and back() below
// need a character.
std::string SerialFormProblem(std::string_view sn) {
    if (sn.empty()) return "is empty";
    for (size_t i = 0; i < sn.size(); ++i)
        if (!Printable(sn[i]))
            return StrFormat("holds %s at position %zu: a drive's serial number holds printable ASCII only",
                             CharName(sn[i]).c_str(), i + 1);
    if (sn.front() == ' ' || sn.back() == ' ')
        return "begins or ends with a blank, which the drive's field does not keep";
    if (sn.size() > kDriveSerialChars)
        return StrFormat("has %zu characters: a drive's serial number holds %zu", sn.size(),
                         kDriveSerialChars);
    return {};
}

// Characters are checked before the length, so a WWN written with separators is reported for its
// first separator and not for its size. An empty text passes the loop and is refused by the length
// check.
std::string WwnFormProblem(std::string_view wwn) {
    for (size_t i = 0; i < wwn.size(); ++i)
        if (!HexDigit(wwn[i]))
            return StrFormat("holds %s at position %zu: a WWN is %zu hexadecimal digits",
                             CharName(wwn[i]).c_str(), i + 1, kDriveWwnDigits);
    if (wwn.size() != kDriveWwnDigits)
        return StrFormat("has %zu digits: a WWN is %zu hexadecimal digits", wwn.size(), kDriveWwnDigits);
    return {};
}

RunNumbersInput RunNumbersInputFromRecords(const std::vector<u8>& connectedPorts, bool rewrite) {
    const _AP_INIState& s = AP_INIState;
    RunNumbersInput in;
    in.config = SerialRunConfigOf(s, rewrite);
    in.counters = SerialCountersFromSettings();
    in.oui = FieldText(s.OUI);
    ConnectedPorts connected;
    // A port number from kMaxPorts up is dropped, so it gets no place in the run's order.
    for (u8 port : connectedPorts)
        if (port < kMaxPorts) connected.set(port);
    in.order = RunPortOrder(s.EnAutoAlignmentByPortMapping != 0, s.DevicePortNum, connected);
    const PortBarcodeBuffers& b = PortBarcodes();
    // Indexed by port number and not by place in the run's order, with an entry for ports that are
    // not connected too; CheckRunNumbers looks a port's barcode up by its number.
    in.scanned.resize(kMaxPorts);
    for (int p = 0; p < kMaxPorts; ++p)
        in.scanned[static_cast<size_t>(p)] = {b.sPortBarcodeSN[p], b.sPortBarcodeWWN[p]};
    in.reuse = RunSerialReuseList();
    // A standing refusal's line begins with its section and key.
    for (const std::string& line : RefusalsStoppingStart())
        in.refusedKeys.push_back(line.substr(0, line.find_first_of(",:")));
    // A key without a line in the settings file holds its built-in value until one is entered.
    for (const IniKeyDef& k : DeviceSettingSectionKeys()) {
        const bool identity = std::any_of(std::begin(kDeviceNumberKeys), std::end(kDeviceNumberKeys),
                                          [&](const char* key) { return std::strcmp(key, k.key) == 0; });
        // Both conditions are needed: a key without a line whose field differs from the built-in
        // text has had a value entered, and that value may be used.
        if (identity && IniKeyLine("DeviceSetting", k.key, IniTextId::Setting, nullptr) == 0 &&
            FieldText(k) == k.defText)
            in.unwrittenKeys.push_back(StrFormat("[DeviceSetting] %s", k.key));
    }
    return in;
}

std::vector<std::string> CheckRunNumbers(const RunNumbersInput& in) {
    std::vector<std::string> problems;
    const SerialRunConfig& c = in.config;
    const NumbersWritten written = RunWritesNumbers(c);
    // A run that writes neither number passes whatever the settings hold, as none of them is used.
    if (!written.serial && !written.wwn) return problems;

    // SORT does not read a drive's own numbers before its download: it has none to keep.
    if (c.toolMode == kToolSort && ((written.serial && c.snInherit) || (written.wwn && c.uidInherit)))
        problems.push_back(
            StrFormat("[DeviceSetting] %s=1: SORT reads no serial number or WWN from the drive "
                      "to keep; choose another input mode for SORT",
                      written.serial && c.snInherit ? "SNInherit" : "UIDInherit"));

    // Gives null for a port outside the scanned list, which counts as nothing scanned. The pointer
    // leads into in.scanned and is valid as long as the input is.
    const auto scannedOf = [&](int port) -> const PortBarcode* {
        return port >= 0 && static_cast<size_t>(port) < in.scanned.size()
                   ? &in.scanned[static_cast<size_t>(port)]
                   : nullptr;
    };
    // With serial barcodes switched on, no port falls back to the counter, so the mask and counter
    // keys are not checked at all.
    const bool snFromCounter = written.serial && !c.snInherit && !c.enSnBarcode;
    // WWNs are counted port by port because a port without a scanned WWN falls back to the UID
    // counter even when WWN barcodes are on. With four ports and three scanned WWNs the count is
    // 1, and OUI and UID must still be good; with all four scanned it is 0 and neither key is
    // checked.
    size_t uidNumbered = 0;
    if (written.wwn && !c.uidInherit)
        for (int port : in.order) {
            const PortBarcode* b = scannedOf(port);
            if (!(c.enWwnBarcode && b && !b->wwn.empty())) ++uidNumbered;
        }

    // The keys the numbers come from: a refused one is no value, and each must be in its form.
    std::vector<const char*> used;
    // Only keys this run takes a number from are listed, so a refused EndSerialNum does not stop a
    // run with EnEndSN=0.
    if (snFromCounter) {
        used = {"SerialString", "SerialNum", "SNTime"};
        if (c.enEndSn) used.push_back("EndSerialNum");
    }
    if (uidNumbered > 0) {
        used.push_back("OUI");
        used.push_back("UID");
    }
    for (const char* key : used) {
        const std::string name = StrFormat("[DeviceSetting] %s", key);
        // Both lists hold names spelled like "[DeviceSetting] UID", and the comparison is exact,
        // so the name built here must keep that spelling. A key found in both lists is reported as
        // refused only.
        if (std::find(in.refusedKeys.begin(), in.refusedKeys.end(), name) != in.refusedKeys.end())
            problems.push_back(name + " stands refused: no number is taken from a refused value");
        else if (std::find(in.unwrittenKeys.begin(), in.unwrittenKeys.end(), name) != in.unwrittenKeys.end())
            problems.push_back(name +
                               " has no line in the settings file: no number is taken from its built-in "
                               "value; write the line or enter the value on the settings page");
    }
    // Returning here keeps the form checks from complaining about values that were already turned
    // down as a source.
    if (!problems.empty()) return problems;
    if (snFromCounter) CheckSerialKeys(problems, c, in.counters.serialNum, in.order.size());
    if (uidNumbered > 0) CheckWwnKeys(problems, c, in.counters.uid, in.oui, uidNumbered);
    // The rehearsal needs a mask, counters and OUI that passed their checks; otherwise its numbers
    // would repeat the same problems once for each port.
    if (!problems.empty()) return problems;

    // The hand-out itself, on copies: every number it gives, in the form the drive receives it.
    SerialReuseList reuse = in.reuse;
    const SerialAllocation a = AllocateRunSerials(in.order, c, in.counters, reuse, in.scanned);
    std::vector<GivenNumber> serials, wwns;
    const bool snScanned = written.serial && !c.snInherit && c.enSnBarcode;
    for (const PortSerial& p : a.ports) {
        // A scanned serial number counts as given even where the hand-out turned it down for being
        // another port's: both ports are named.
        const PortBarcode* b = scannedOf(p.port);
        // When two ports scanned the same serial number, the second part lets the one turned down
        // count as well, so the duplicate line below can name both.
        const bool given = p.snSource == NumberSource::Given ||
                           (snScanned && p.why == NoNumber::NotScanned && b && !b->sn.empty());
        if (given) {
            const std::string sn = snScanned ? b->sn : p.sn;
            if (const std::string why = SerialFormProblem(sn); !why.empty())
                problems.push_back(PortName(p.port) + ": the " + (snScanned ? "scanned " : "") +
                                   "serial number \"" + PrintableText(sn) + "\" " + why);
            else
                Note(serials, DriveSerialForm(sn), p.port);
        }
        if (p.wwnSource == NumberSource::Given) {
            // As the hand-out takes it: a scanned WWN where one was scanned, else the UID behind the OUI.
            const PortBarcode* b = scannedOf(p.port);
            // This must stay the same test as the one that counted uidNumbered; if they differed,
            // a port could take a UID from keys that were never checked.
            const bool fromUid = !(c.enWwnBarcode && b && !b->wwn.empty());
            // For a number from the counter p.wwn holds the UID alone, so the leading 5 and the
            // OUI are put before it to check and compare the full WWN. A scanned WWN is already
            // whole.
            const std::string whole = fromUid ? "5" + in.oui + p.wwn : p.wwn;
            // Each WWN yields at most one problem here, and only one without a problem is noted,
            // so a malformed number is not also reported as a duplicate. The range check is for
            // scanned WWNs alone, since one from the counter lies in the counter's range by its
            // nature.
            if (const std::string why = WwnFormProblem(whole); !why.empty())
                problems.push_back(PortName(p.port) + ": the " + (fromUid ? "" : "scanned ") + "WWN \"" +
                                   PrintableText(p.wwn) + "\" " + why);
            else if (const std::string range = fromUid
                                                   ? std::string()
                                                   : ScannedWwnInCounterRange(whole, in.oui, in.counters.uid,
                                                                              c.uidDecimal, c.uidAutoInc);
                     !range.empty())
                problems.push_back(PortName(p.port) + ": the scanned WWN " + range);
            else
                Note(wwns, Upper(whole), p.port);
        }
    }
    // Duplicates are reported after all ports have been noted, which gives one line per number
    // with its ports together, not one line per pair.
    for (const GivenNumber& g : serials)
        if (g.ports.size() > 1)
            problems.push_back(PortList(g.ports) + ": one serial number \"" + PrintableText(g.form) +
                               "\" for each of them");
    for (const GivenNumber& g : wwns)
        if (g.ports.size() > 1)
            problems.push_back(PortList(g.ports) + ": one WWN " + g.form + " for each of them");
    return problems;
}

std::string ScannedWwnInCounterRange(std::string_view wwn, std::string_view oui, std::string_view uidCounter,
                                     bool uidDecimal, bool uidAutoInc) {
    const std::string whole = Upper(std::string(wwn));
    const std::string prefix = "5" + Upper(std::string(oui));
    // A WWN of another length or with another OUI cannot come from this station's counter, so
    // there is no clash. rfind with position 0 matches at the start only.
    if (whole.size() != kDriveWwnDigits || oui.size() != kOuiDigits || whole.rfind(prefix, 0) != 0) return {};
    const std::string uid = whole.substr(prefix.size());
    // A decimal counter gives no UID with a letter in it, so such a WWN cannot collide with it.
    if (uidDecimal && uid.find_first_not_of("0123456789") != std::string::npos) return {};
    std::string counter = Upper(std::string(uidCounter));
    // Padding to the same length lets the texts be compared as numbers: in upper case the digits
    // sort before A to F, so the text order is the numeric order. Without it "12" would sort after
    // "0100".
    if (counter.size() < uid.size()) counter.insert(0, uid.size() - counter.size(), '0');
    // The counter's own value is still to come while it steps; without steps it is given every run.
    const bool given = counter.size() == uid.size() && (uidAutoInc ? uid < counter : uid <= counter);
    // With the counter at 0100 and stepping, 00FF is reported as given and 0100 or 0101 as still
    // to be given, so every WWN that gets this far is refused. Without steps 0100 and below are
    // refused and 0101 passes, as the counter will not reach it.
    if (!uidAutoInc && !given) return {};
    return StrFormat(
        "%s carries this station's OUI %s and lies in the range of its UID counter (now %s): the "
        "counter %s it to a drive",
        std::string(wwn).c_str(), std::string(oui).c_str(), std::string(uidCounter).c_str(),
        given ? "has given" : "will give");
}

// Meant for a list that is not empty: the heading is written in either case, so the caller has to
// test the list first.
std::string RunNumbersRefusal(const std::vector<std::string>& problems) {
    std::string text =
        "The serial numbers and WWNs of this run cannot be given as they stand; nothing is started:";
    for (const std::string& p : problems) text += "\n" + p;
    return text;
}
