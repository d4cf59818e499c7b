// The Python module vantu: an index held open and searched from Python,
// over the same search, checks and messages as the programs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "guides/GuideDesign.h"
#include "indexing/IndexParts.h"
#include "output/TemporaryFiles.h"
#include "Parallel.h"
#include "pcr/PcrRun.h"
#include "search/IndexSearch.h"
#include "search/Limits.h"
#include "search/MemoryBudget.h"
#include "SearchCancel.h"
#include "UsableProcessors.h"
#include "Version.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------- results as Python sees them

// The results are struct sequences, the named tuples of the C API (as
// os.stat_result): made at the interpreter's speed, held in its own memory,
// and compared, unpacked and pickled as tuples.
PyStructSequence_Field RECORD_FIELDS[] = {
    {"name", "first word of the header"}, {"length", "letters"},
    {"circular", "its end joins its start"}, {nullptr, nullptr}};
// hitOf passes its values in this order and without names, so a field added or moved here must be
// moved there too. The entry of two null pointers ends the table for the C API.
PyStructSequence_Field HIT_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, in the record"},
    {"end", "exclusive; past the record's length across a circular origin"},
    {"strand", "'+' or '-'"},
    {"distance", "edit distance of the stretch against the pattern"},
    {"stretch", "the text read on the hit's strand"},
    {"cigar", "the pattern (its reverse complement on '-') against the forward text, as in SAM"},
    {nullptr, nullptr}};
// siteOf fills these three by position, and flatProduct reads them back by position (0, 1, 2) for
// each end of a product.
PyStructSequence_Field SITE_FIELDS[] = {
    {"primer", "'forward' or 'reverse'"}, {"distance", "edit distance of the site"},
    {"stretch", "the site's letters read as the primer"}, {nullptr, nullptr}};
// The positions matter beyond this table: flatProduct takes fields 0 to 4 as the product's own and
// reads the two sites at 5 and 6. A field put in before left would shift what it reads.
PyStructSequence_Field PRODUCT_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, the outer end of the primer on the plus strand"},
    {"end", "exclusive; past the record's length across a circular origin"},
    {"strand", "'+' when the forward primer binds the start"},
    {"length", "outer ends included"},
    {"left", "the primer site at the start"},
    {"right", "the primer site at the end"},
    {nullptr, nullptr}};

// The last number of each descriptor is how many fields the tuple shows, the closing null entry
// not counted. fieldNames and frameColumns loop up to it, so it has to follow each change of the
// field table.
PyStructSequence_Desc RECORD_DESC = {"vantu.Record", "A record of the indexed sequence file.", RECORD_FIELDS, 3};
PyStructSequence_Desc HIT_DESC = {
    "vantu.Hit", "A place where the pattern aligns within k edits: one line of vantu-find's TSV.", HIT_FIELDS, 7};
PyStructSequence_Desc SITE_DESC = {"vantu.PrimerSite", "Where a primer binds at one end of a product.", SITE_FIELDS, 3};
PyStructSequence_Desc PRODUCT_DESC = {"vantu.Product", "A product of a primer pair: one line of vantu-pcr's TSV.",
                                      PRODUCT_FIELDS, 7};

// A product in one row: its primer sites' fields beside its own.
PyStructSequence_Field FLAT_PRODUCT_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, the outer end of the primer on the plus strand"},
    {"end", "exclusive; past the record's length across a circular origin"},
    {"strand", "'+' when the forward primer binds the start"},
    {"length", "outer ends included"},
    {"left_primer", "the primer at the start: 'forward' or 'reverse'"},
    {"left_distance", "its edit distance"},
    {"left_stretch", "its site's letters read as the primer"},
    {"right_primer", "the primer at the end"},
    {"right_distance", "its edit distance"},
    {"right_stretch", "its site's letters read as the primer"},
    {nullptr, nullptr}};
// The 11 fields are the product's first five and three for each of its two sites: 5 + 2 * 3.
// frameColumns names a frame's columns from this descriptor where the rows are products.
PyStructSequence_Desc FLAT_PRODUCT_DESC = {
    "vantu.FlatProduct", "A Product in one row, as vantu-pcr's TSV line: Product.flat() and to_frame give it.",
    FLAT_PRODUCT_FIELDS, 11};

// A site row of vantu-guides, and a candidate row of its design.
PyStructSequence_Field GUIDE_SITE_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, in the record: the stretch and the PAM"},
    {"end", "exclusive, forward coordinates; past the record's length across a circular origin"},
    {"strand", "'+' or '-'"},
    {"pam", "the genome's PAM letters, read on the site's strand"},
    {"mismatches", "mismatched letter pairs"},
    {"dna_bulges", "genome letters without a guide letter"},
    {"rna_bulges", "guide letters without a genome letter"},
    {"guide_aligned", "the guide, '-' at DNA bulges, read on the site's strand"},
    {"site_aligned", "the stretch, '-' at RNA bulges, mismatched letters in lower case"},
    {"cfd", "CFD score (Doench et al. 2016); None where the model does not reach (a bulge, a guide\n"
            "not of 20 letters, a PAM not of 3 letters, pam_side=5)"},
    {"mit", "MIT score (Hsu et al. 2013); None where CFD is"},
    {"on_target", "True for the guide's own site: the first site without edits next to pam"},
    {nullptr, nullptr}};
PyStructSequence_Desc GUIDE_SITE_DESC = {
    "vantu.GuideSite", "A site of a guide: one row of vantu-guides' TSV, its guide aside.", GUIDE_SITE_FIELDS, 13};
// frameRow and frameColumns know two of these fields by number: sites is field 9 and flags field
// 13, counted from 0. A field put in before either of them needs those numbers changed in both
// functions.
PyStructSequence_Field DESIGN_ROW_FIELDS[] = {
    {"guide", "the candidate's name, TARGET:START:STRAND"},
    {"record", "record name"},
    {"start", "0-based: the stretch and the PAM, as in GuideSite"},
    {"end", "exclusive"},
    {"strand", "'+' or '-'"},
    {"pam", "the PAM's letters, read on the candidate's strand"},
    {"sequence", "the candidate's letters, 5' to 3'"},
    {"cut", "the cut, in forward coordinates: the letters before it"},
    {"gc", "the guide's share of G and C, 0 to 1"},
    {"sites", "off-target sites by edits, a tuple from 0 edits to the limits' sum (the own site left\n"
              "out); to_frame spreads it over the columns sites_0 ... sites_E"},
    {"off_targets", "off-target sites in all"},
    {"mit_specificity", "100 / (1 + the MIT scores' sum over the off-target sites), unrounded; None where\n"
                        "no site can be scored"},
    {"cfd_specificity", "the same of the CFD scores"},
    {"flags", "a tuple of polyT, gc_low, gc_high, multiple_exact, repetitive (to_frame: a comma list)"},
    {nullptr, nullptr}};
PyStructSequence_Desc DESIGN_ROW_DESC = {
    "vantu.DesignRow", "A candidate guide of a target, ranked: one row of vantu-guides --targets' TSV.",
    DESIGN_ROW_FIELDS, 14};

// The Python types made from the descriptors above. They are null until the module's
// initialisation fills them, and the functions that build or recognise results read them from
// here.
struct ResultTypes
{
    PyTypeObject * record = nullptr;
    PyTypeObject * hit = nullptr;
    PyTypeObject * site = nullptr;
    PyTypeObject * product = nullptr;
    PyTypeObject * flatProduct = nullptr;
    PyTypeObject * guideSite = nullptr;
    PyTypeObject * designRow = nullptr;
};

// One set for the process, written once while the module is imported and read afterwards with the
// GIL held. The references are kept as long as the process runs, so a result never outlives its
// type.
ResultTypes resultTypes;

// A new struct sequence of the type, its fields in order.
py::object resultOf(PyTypeObject * type, std::initializer_list<py::object> fields)
{
    // PyStructSequence_New returns a new reference, which steal takes over without counting it
    // again. A null result means that the interpreter has set an error, which is passed on as it
    // is.
    py::object result = py::reinterpret_steal<py::object>(PyStructSequence_New(type));
    if (!result)
        throw py::error_already_set();
    // The setter takes over one reference per value, while the list's own object drops its
    // reference when the list goes: hence the inc_ref for each. The number of values is not
    // compared with the type here, so a caller passes exactly as many as its descriptor counts.
    Py_ssize_t at = 0;
    for (py::object const & field : fields)
        PyStructSequence_SetItem(result.ptr(), at++, field.inc_ref().ptr());  // takes the reference
    return result;
}

// A name from a file as a Python string: bytes that are no UTF-8 kept as
// surrogates, as the interpreter keeps file names.
py::object nameText(std::string const & name)
{
    // With surrogateescape the byte 0xE9, when it is not part of valid UTF-8, becomes U+DCE9
    // rather than an error. sequenceText turns it back into the same byte, so a name read from a
    // record can be given back as an argument.
    PyObject * text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (text == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// The record names as Python strings, made once per index and shared by its hits.
std::vector<py::object> recordNames(RecordTable_s const & records)
{
    // Kept in the order of the records, so that a record's number in a hit, a product or a guide
    // site is also the index of its name here.
    std::vector<py::object> names;
    for (SequenceRecord_s const & record : records.records)
        names.push_back(nameText(record.name));
    return names;
}

py::object hitOf(Hit_s const & hit, std::vector<py::object> const & names)
{
    // The name is shared: each hit takes another reference to the string made when the index was
    // opened, so a million hits on one record hold one name. The cigar is text in Python, written
    // from the operations by cigarText.
    return resultOf(resultTypes.hit, {names[hit.record], py::int_(hit.start), py::int_(hit.end),
                                      py::str(std::string(1, hit.strand)), py::int_(hit.distance),
                                      py::str(hit.stretch), py::str(cigarText(hit.cigar))});
}

py::list hitsOf(std::vector<Hit_s> const & hits, std::vector<py::object> const & names)
{
    // The list is made at its full size with empty slots, and PyList_SET_ITEM puts each hit in its
    // slot without a check, taking over the reference that release gives up. If a hit cannot be
    // made half way, the list is freed with its remaining slots still null, which the interpreter
    // allows.
    py::list out(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), hitOf(hits[i], names).release().ptr());
    return out;
}

py::object siteOf(PrimerSite_s const & site)
{
    // The order is that of SITE_FIELDS. The site's place on the record is left out, since the
    // product that holds the site gives its outer ends.
    return resultOf(resultTypes.site, {py::str(site.forward ? "forward" : "reverse"), py::int_(site.hit.distance),
                                       py::str(site.hit.stretch)});
}

py::list recordsOf(RecordTable_s const & records)
{
    py::list out;
    for (SequenceRecord_s const & record : records.records)
        out.append(resultOf(resultTypes.record,
                            {nameText(record.name), py::int_(record.length), py::bool_(record.circular)}));
    return out;
}

// ---------------------------------------------------------------- Ctrl-C

// How often a search on the interpreter's main thread checks its signals:
// taking the GIL back may wait for another Python thread's turn (5 ms).
auto const SIGNAL_CHECKS = std::chrono::milliseconds(50);

// The interpreter handles signals on its main thread alone (threading.main_thread()).
unsigned long mainThread = 0;

// The cancel of one call. The search runs with the GIL released; on the
// thread that called (the main thread, where the interpreter handles its
// signals) it takes the GIL back every SIGNAL_CHECKS at its polls and runs
// the signals' handlers. A handler that raises (KeyboardInterrupt at Ctrl-C)
// raises the flag; its exception is kept and raised once the search has
// unwound. Helper threads, and searches called from other Python threads,
// see the flag alone.
class Interrupts
{
public:
    // The flag gets a function to call at its polls when this object is made on the interpreter's
    // main thread, and an empty one on another thread. The clock starts here, so the first look at
    // the signals comes 50 ms into the call at the earliest and a short search never takes the GIL
    // back.
    Interrupts()
        : flag_(PyThread_get_thread_ident() == mainThread ? std::function<void()>([this]() { listen(); })
                                                          : std::function<void()>()),
          last_(std::chrono::steady_clock::now())
    {
    }
    // The flag's function holds the address of this object, and searches hold the address of the
    // flag. A copy would listen through the object it was copied from, so neither copying nor
    // assigning is allowed.
    Interrupts(Interrupts const &) = delete;
    Interrupts & operator=(Interrupts const &) = delete;
    ~Interrupts()
    {
        // Dropping references needs the GIL. interruptibly declares its Interrupts outside the
        // block that releases the GIL, so that the GIL is held again by the time this runs. The X
        // forms accept the null pointers of a call without an interrupt.
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
    }

    CancelFlag const * flag() const { return &flag_; }
    bool interrupted() const { return flag_.raised(); }

    // The signals' handlers, now (the GIL released or held); the flag raised when one raises.
    void listen()
    {
        // A thread the flag does not listen on leaves before last_ is touched. last_ has no lock,
        // so it must stay with one thread.
        if (!flag_.listensOn(std::this_thread::get_id()))
            return;
        auto const now = std::chrono::steady_clock::now();
        if (now - last_ < SIGNAL_CHECKS)
            return;
        // Set before the GIL is asked for, so that the time spent waiting for it counts towards
        // the next interval.
        last_ = now;
        if (PyGILState_Check())
            checkSignals();
        else
        {
            py::gil_scoped_acquire held;
            checkSignals();
        }
    }

    // Raises the handler's exception (the GIL held); KeyboardInterrupt when none was kept.
    [[noreturn]] void raise()
    {
        // PyErr_Restore takes over the three references. They are exchanged for null so that the
        // destructor does not drop them a second time.
        if (type_ == nullptr)
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        else
            PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(trace_, nullptr));
        throw py::error_already_set();
    }

private:
    void checkSignals()
    {
        // PyErr_CheckSignals returns 0 when no handler raised. Once an exception is kept, later
        // signals are left alone until the search has unwound: fetching a second one would
        // overwrite the first and lose its references.
        if (type_ != nullptr || PyErr_CheckSignals() == 0)
            return;
        // The fetch also clears the interpreter's error indicator. The search is still running at
        // this point and has to return through C++ first, so no Python error may stay pending
        // meanwhile.
        PyErr_Fetch(&type_, &value_, &trace_);
        flag_.raise();
    }

    CancelFlag flag_;
    std::chrono::steady_clock::time_point last_;
    PyObject * type_ = nullptr;
    PyObject * value_ = nullptr;
    PyObject * trace_ = nullptr;
};

// Runs search(flag) with the GIL released, stopped by Ctrl-C (see Interrupts).
template <typename Search>
void interruptibly(Search && search)
{
    // Declared before the try block, because the handler below still needs the exception that it
    // keeps.
    Interrupts interrupts;
    try
    {
        // Declared inside the try block, so unwinding takes the GIL back before the handler below
        // runs, and raise() may use the interpreter. While it is in force the search must not
        // touch Python objects; callers read their arguments before and build their results after.
        // Failures other than SearchCancelled pass through to the module's translator.
        py::gil_scoped_release released;
        search(interrupts.flag());
    }
    catch (SearchCancelled const &)
    {
        interrupts.raise();
    }
}

// ---------------------------------------------------------------- arguments

// The arguments are Python ints, taken as long long (pybind11 refuses other
// types with TypeError), then checked here: ValueError naming the argument.
size_t hitLimit(long long maxHits)
{
    // Checked as a signed number before the cast: -1 would otherwise become the largest size_t,
    // which is as good as no limit.
    if (maxHits < 1)
        throw InputError("max_hits must be at least 1, not " + std::to_string(maxHits));
    return static_cast<size_t>(maxHits);
}

// The programs' limit: 0 is every processor the process may use.
unsigned threadCount(long long threads)
{
    // The sign is tested first, so the cast to an unsigned type in the second test is made on a
    // number that it keeps unchanged.
    if (threads < 0 || static_cast<uint64_t>(threads) > MOST_THREADS)
        throw InputError("threads takes a whole number from 0 (every processor) to " + std::to_string(MOST_THREADS) +
                         ", not " + std::to_string(threads));
    return threadsOrEvery(static_cast<unsigned>(threads));
}

uint64_t notNegative(long long value, char const * name)
{
    // For lengths, where 0 is allowed and the upper end is the caller's matter: pcr compares
    // min_size with max_size itself.
    if (value < 0)
        throw InputError(std::string(name) + " must be 0 or more, not " + std::to_string(value));
    return static_cast<uint64_t>(value);
}

FindSettings_s findSettings(uint16_t k, std::string const & strand, bool all, long long maxHits)
{
    // The two signs are taken as well as the words, since they are what a Hit's strand field
    // holds.
    if (strand != "both" && strand != "plus" && strand != "minus" && strand != "+" && strand != "-")
        throw InputError("strand takes \"both\", \"plus\" or \"minus\", not '" + strand + "'");
    FindSettings_s settings;
    settings.k = k;
    // Each strand is switched off by the other one's name, so "both" leaves the two on: "plus" and
    // "+" give forward alone, "minus" and "-" reverse alone.
    settings.forward = strand != "minus" && strand != "-";
    settings.reverse = strand != "plus" && strand != "+";
    // The two settings go together here. The record scan, for one, reduces its hits to one per
    // place when neither is set, so all=True turns that reduction off.
    settings.allStretches = settings.everyEnd = all;
    settings.maxHits = hitLimit(maxHits);
    return settings;
}

uint64_t boundedNumber(long long value, char const * name, uint64_t low, uint64_t high)
{
    // The lower bound is compared signed, so a negative value is refused there and the unsigned
    // comparison sees numbers from low upwards. For k = -1 and low = 0 the first test already
    // holds. Both ends of the range are allowed.
    if (value < static_cast<long long>(low) || static_cast<uint64_t>(value) > high)
        throw InputError(outOfBoundsMessage(name, low, high, std::to_string(value)));
    return static_cast<uint64_t>(value);
}

uint64_t readingLimit(long long maxReadings)
{
    return boundedNumber(maxReadings, "max_readings", 1, MOST_READINGS);
}

uint16_t editLimit(long long k)
{
    // The range is checked on the full number before it is narrowed: 65536 cut to 16 bits would be
    // 0 and would search for exact matches without a word.
    return static_cast<uint16_t>(boundedNumber(k, "k", 0, MOST_EDITS));
}

// A pattern or a name given as str or bytes; a str as UTF-8, its surrogates
// as the bytes they stand for (names read back from record names).
std::string sequenceText(py::handle value, char const * what)
{
    if (py::isinstance<py::str>(value))
    {
        // The encoded bytes live in this object, and the string below is copied out of it while it
        // still exists. A surrogate that stands for no byte, such as U+D800, cannot be encoded,
        // and the UnicodeEncodeError is passed on.
        py::object const bytes =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
        if (!bytes)
            throw py::error_already_set();
        // The size is given along with the pointer, so a zero byte inside the text does not cut it
        // short.
        return std::string(PYBIND11_BYTES_AS_STRING(bytes.ptr()), PYBIND11_BYTES_SIZE(bytes.ptr()));
    }
    // Bytes are taken as they stand, without a look at their encoding.
    if (py::isinstance<py::bytes>(value))
        return std::string(PYBIND11_BYTES_AS_STRING(value.ptr()), PYBIND11_BYTES_SIZE(value.ptr()));
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
}

// A path as str, bytes or os.PathLike, in the file system's encoding, as open() takes it.
std::string pathText(py::handle path)
{
    // fsencode gives bytes for str, bytes and os.PathLike alike and raises TypeError for other
    // objects, which pybind11 throws on from here.
    py::object const bytes = py::module_::import("os").attr("fsencode")(path);
    return std::string(PYBIND11_BYTES_AS_STRING(bytes.ptr()), PYBIND11_BYTES_SIZE(bytes.ptr()));
}

// A UserWarning, bytes that are no UTF-8 (a name given as bytes) replaced.
void warnUser(std::string const & text)
{
    // message owns the UTF-8 buffer that utf8 points into, so it has to live until the warning has
    // been given.
    py::object const message = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    char const * const utf8 = message ? PyUnicode_AsUTF8(message.ptr()) : nullptr;
    // PyErr_WarnEx returns a value other than 0 when the user's filters turn warnings into errors.
    // The warning is then a Python exception already set, and it ends the call like any other
    // failure.
    if (utf8 == nullptr || PyErr_WarnEx(PyExc_UserWarning, utf8, 1) != 0)
        throw py::error_already_set();
}

// A pattern checked and read as vantu-find reads it; one shorter than k + 2
// letters is searched, with a warning.
PreparedPattern_s preparedPattern(std::string const & name, std::string const & letters, uint16_t k,
                                  uint64_t maxReadings)
{
    PreparedPattern_s pattern;
    // The programs' default memory budget: a pattern whose alignment would pass it is refused.
    static uint64_t const budget = defaultMemoryBudget();
    // Reads letters, name and limits into pattern, or throws. This runs with the GIL held, before
    // the search, so a refused pattern costs no search.
    preparePattern(pattern, name, letters.data(), letters.size(), std::string(),
                   PatternLimits_s{k, maxReadings, false, budget});
    // Such a pattern is not refused. Where the user's filters make warnings errors, though,
    // warnUser throws and the pattern is not searched.
    if (pattern.shorterThanSeeds)
    {
        warnUser(shortPatternMessage(name, letters.size(), k) + SHORT_PATTERN_COST);
    }
    return pattern;
}

// ---------------------------------------------------------------- the index

class PyIndex
{
public:
    explicit PyIndex(py::handle path)
    {
        // The path is a Python object and must be read while the GIL is still held. What the
        // opening below needs is this C++ string alone.
        std::string const base = pathText(path);
        {
            py::gil_scoped_release released;
            index_ = std::make_shared<WholeIndex>(base);
        }
        // Outside the block above, because making Python strings needs the GIL again. The names
        // stay when the index is closed, so results of a search that outlasts close() can still be
        // built.
        names_ = recordNames(index_->records());
    }

    // The index, or ValueError once closed; shared, so that a search under way keeps it.
    std::shared_ptr<WholeIndex const> opened() const
    {
        // Loaded atomically, as close() stores it. The copy keeps the index alive for its holder:
        // when close() swaps the pointer during a search, the search goes on with its own
        // reference, and the index is freed when the last one goes.
        std::shared_ptr<WholeIndex const> index = std::atomic_load(&index_);
        if (!index)
            throw InputError("the index is closed");
        return index;
    }

    void close()
    {
        // From here on opened() throws for new calls. A second close() stores null over null and
        // resets an empty pointer, so calling it twice, or after a with block, does no harm.
        std::atomic_store(&index_, std::shared_ptr<WholeIndex const>());
        // Released before the lock is asked for. Another thread may hold the lock for as long as
        // it takes to open the guide index, and waiting with the GIL held would stop every Python
        // thread for that time.
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> const lock(guideLock_);
        guideIndex_.reset();  // searches under way hold their own reference
    }

    // The shards with their backward-read tables, as vantu-guides opens
    // them, the first time guides are searched.
    std::shared_ptr<GuideIndex_s const> guideIndex() const
    {
        // Asked for before the lock: on a closed index this throws, and nothing is opened.
        std::string const base = opened()->base();
        py::gil_scoped_release released;  // before the lock: another thread may hold it while it opens
        std::lock_guard<std::mutex> const lock(guideLock_);
        // Two threads may arrive at once. The first opens the shards under the lock; the second
        // waits, finds the pointer filled and shares it.
        if (!guideIndex_)
        {
            // Opened into a local object and stored when it is complete. If openGuideIndex throws,
            // guideIndex_ stays empty and the next call tries again.
            auto opening = std::make_shared<GuideIndex_s>();
            openGuideIndex(*opening, base);
            guideIndex_ = std::move(opening);
        }
        // The copy returned is made before the lock is given up, so a close() that follows cannot
        // empty the pointer under the caller.
        return guideIndex_;
    }
    bool closed() const { return !std::atomic_load(&index_); }

    py::list records() const { return recordsOf(opened()->records()); }
    // Indexed by record number, and of use after close() as well, since close() leaves the names
    // in place.
    std::vector<py::object> const & names() const { return names_; }
    py::object base() const { return nameText(opened()->base()); }

    py::list find(py::handle pattern, long long k, std::string const & strand, bool all, long long maxHits,
                  long long maxReadings, py::handle patternName) const
    {
        // Everything that comes from Python objects is read in the lines from here to the search,
        // while the GIL is held. The search itself sees C++ values alone.
        std::string const name = sequenceText(patternName, "name");
        std::shared_ptr<WholeIndex const> const index = opened();
        FindSettings_s settings = findSettings(editLimit(k), strand, all, maxHits);
        PreparedPattern_s const prepared =
            preparedPattern(name, sequenceText(pattern, "pattern"), settings.k, readingLimit(maxReadings));
        std::vector<Hit_s> hits;
        interruptibly([&](CancelFlag const * cancel) {
            // The flag exists for the length of this call, so its address is set here and settings
            // is not used once interruptibly has returned.
            settings.cancel = cancel;
            index->findHits(hits, prepared, settings);
        });
        // Reached when the search has ended normally: an interrupt or a failure has thrown by
        // then, so a partial list is never returned.
        return hitsOf(hits, names_);
    }

    py::list pcr(std::string const & forward, std::string const & reverse, long long k, long long minSize,
                 long long maxSize, long long threePrime, long long maxHits, long long maxReadings,
                 std::string const & name) const
    {
        std::shared_ptr<WholeIndex const> const index = opened();
        // The two sizes are refused when negative before they become unsigned. Compared
        // afterwards, they may be equal, which asks for products of one exact length.
        PrimerPair_s pair{name, forward, reverse, notNegative(minSize, "min_size"), notNegative(maxSize, "max_size")};
        if (pair.minLength > pair.maxLength)
            throw InputError("min_size must be at most max_size");
        SiteSettings_s sites;
        sites.k = static_cast<uint16_t>(boundedNumber(k, "k", 0, MOST_PRIMER_EDITS));
        sites.threePrime = boundedNumber(threePrime, "three_prime", 0, MOST_PRIMER_EDITS);
        sites.maxHits = hitLimit(maxHits);
        sites.maxProductBytes = defaultMemoryBudget();
        // Runs on the primers and settings before any search, with the GIL held, so that a refused
        // pair shows as an error at once.
        checkPrimerPair(pair, sites, readingLimit(maxReadings));
        PairResult_s result;
        interruptibly([&](CancelFlag const * cancel) {
            sites.cancel = cancel;
            index->findPairProducts(result, pair, sites);
        });
        py::list out;
        // The products keep the order the search gave them. The values follow PRODUCT_FIELDS, the
        // site at the start before the site at the end, whichever primer each belongs to.
        for (Product_s const & product : result.products)
            out.append(resultOf(resultTypes.product,
                                {names_[product.record], py::int_(product.start), py::int_(product.end),
                                 py::str(std::string(1, product.strand())), py::int_(product.length()),
                                 siteOf(product.left), siteOf(product.right)}));
        return out;
    }

private:
    // Null once closed. It is read through atomic_load and written through atomic_store after the
    // constructor.
    std::shared_ptr<WholeIndex const> index_;
    std::vector<py::object> names_;  // of the records, as Python strings
    // Mutable, as is the pointer below, because guideIndex() is const for its callers and yet
    // fills the pointer on first use. The lock guards that pointer and nothing else.
    mutable std::mutex guideLock_;
    mutable std::shared_ptr<GuideIndex_s const> guideIndex_;
};

// ---------------------------------------------------------------- guides, as vantu-guides finds and designs them

// alt_pams= as --alt-pams takes them: a comma list, or an iterable of PAMs.
std::vector<std::string> alternativePams(py::handle alternatives)
{
    std::vector<std::string> pams;
    if (alternatives.is_none())
        return pams;
    // str and bytes are tested before the general case: both are iterable too, and 'NAG' would be
    // read as the three PAMs N, A and G.
    if (py::isinstance<py::str>(alternatives) || py::isinstance<py::bytes>(alternatives))
    {
        std::string const text = sequenceText(alternatives, "alt_pams");
        // The loop runs while from <= size, not <, so that an empty last part is seen. 'NAG,NGA'
        // (7 letters): 0 to 3 gives NAG, 4 to 7 gives NGA, then from = 8 ends it. 'NAG,' (4
        // letters): after NAG from = 4, the end is 4 too, and the empty PAM is refused. An empty
        // string is refused the same way on its first turn.
        for (size_t from = 0; from <= text.size();)
        {
            size_t const comma = std::min(text.find(',', from), text.size());
            if (comma == from)
                throw InputError("alt_pams '" + text + "' holds an empty PAM");
            pams.push_back(text.substr(from, comma - from));
            from = comma + 1;
        }
        return pams;
    }
    if (!py::isinstance<py::iterable>(alternatives))
        throw py::type_error("alt_pams takes a comma list such as 'NAG,NGA' or an iterable of PAMs, not " +
                             std::string(py::str(alternatives.get_type().attr("__name__"))));
    for (py::handle pam : alternatives)
    {
        // Stored first and then tested, which is harmless: the exception discards the whole list.
        // Commas inside an element are not split here, unlike in the single string above.
        pams.push_back(sequenceText(pam, "a PAM in alt_pams"));
        if (pams.back().empty())
            throw InputError("alt_pams holds an empty PAM");
    }
    return pams;
}

GuideSearch_s guideSearch(std::string const & pam, py::handle alternatives, long long mismatches,
                          long long dnaBulges, long long rnaBulges, long long pamSide)
{
    GuideSearch_s search;
    // The cast to unsigned char is needed because toupper is defined for those values and EOF,
    // while a plain char may be negative for bytes above 127.
    auto const upper = [](std::string letters) {
        for (char & letter : letters)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        return letters;
    };
    search.rules.pam = upper(pam);
    // The main PAM is checked before the alternatives, whose own check takes it as an argument.
    // Both functions report through a text, empty when there is nothing to report.
    std::string problem = pamProblem(search.rules.pam);
    if (!problem.empty())
        throw InputError("pam " + (pam.empty() ? "''" : pam) + ": " + problem);
    // Each alternative is put in upper case like the main PAM, so that 'nag' and 'NAG' are the
    // same to the check and to the search.
    for (std::string const & alternative : alternativePams(alternatives))
        search.alternatives.push_back(upper(alternative));
    problem = alternativePamsProblem(search.rules.pam, search.alternatives);
    if (!problem.empty())
        throw InputError("alt_pams " + problem);
    if (pamSide != 3 && pamSide != 5)
        throw InputError("pam_side takes 3 or 5, not " + std::to_string(pamSide));
    // True puts the PAM after the protospacer, false before it. The test above has left 3 and 5 as
    // the possible values.
    search.rules.pamAfter = pamSide == 3;
    search.rules.mismatches = static_cast<unsigned>(boundedNumber(mismatches, "mismatches", 0, MOST_MISMATCHES));
    search.rules.dnaBulges = static_cast<unsigned>(boundedNumber(dnaBulges, "dna_bulges", 0, MOST_BULGES));
    search.rules.rnaBulges = static_cast<unsigned>(boundedNumber(rnaBulges, "rna_bulges", 0, MOST_BULGES));
    return search;
}

// A search's failure as the program words it.
void checkGuideResult(GuideResult_s const & result, std::string const & name, GuideRules_s const & rules, bool design)
{
    // Checked in order of weight: damage first, since nothing else in such a result can be relied
    // on, then memory, then the number of sites. A design passes the last one, because a candidate
    // with too many sites still gets its row; a guide the user named is an error instead.
    if (!result.damaged.empty())
        throw DamagedIndexError(damagedIndexMessage(result.damaged));
    if (result.outOfMemory)
        throw std::bad_alloc();
    if (result.tooMany && !design)
        throw InputError("guide " + name + " has more than " + std::to_string(rules.maxSites) +
                         " sites; allow fewer mismatches or bulges, or give a larger max_sites");
}

py::object scoreOrNone(SiteScores_s const & scores, double value)
{
    // Both branches are made py::object, because a conditional expression needs one common type
    // and float_ and none have none.
    return scores.defined ? py::object(py::float_(value)) : py::object(py::none());
}

py::object guideSiteOf(GuideResult_s const & result, size_t i, std::vector<py::object> const & names)
{
    // sites and scores run in parallel, one score entry per site. The last value compares i with
    // result.own, so the caller has to set own before it builds any site.
    GuideSite_s const & site = result.sites[i];
    SiteScores_s const & scores = result.scores[i];
    return resultOf(resultTypes.guideSite,
                    {names[site.record], py::int_(site.start), py::int_(site.end), py::str(std::string(1, site.strand)),
                     py::str(site.pam), py::int_(site.mismatches), py::int_(site.dnaBulges), py::int_(site.rnaBulges),
                     py::str(site.guideAligned), py::str(site.siteAligned), scoreOrNone(scores, scores.cfd),
                     scoreOrNone(scores, scores.mit), py::bool_(i == result.own)});
}

// The guides of an iterable: sequences (named guide_N) or (name, sequence)
// pairs, read as vantu-guides reads its FASTA.
void readGuides(std::vector<std::string> & names, std::vector<std::string> & letters, py::iterable guides)
{
    std::set<std::string> seen;
    for (py::handle item : guides)
    {
        // The number is the guide's place among all guides given, named ones included: in [('a',
        // s1), s2] the second is guide_2. A given name that equals such a made one is caught below
        // as a duplicate.
        std::string name = "guide_" + std::to_string(names.size() + 1), text;
        if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item))
            text = sequenceText(item, "a guide");
        else
        {
            if (!py::isinstance<py::tuple>(item) && !py::isinstance<py::list>(item))
                throw py::type_error("guides takes sequences or (name, sequence) pairs, not " +
                                     std::string(py::str(item.get_type().attr("__name__"))));
            // A list is turned into a tuple by this cast, so both forms are read by the same two
            // lines below.
            py::tuple const pair = py::cast<py::tuple>(item);
            if (pair.size() != 2)
                throw py::type_error("guides takes sequences or (name, sequence) pairs");
            name = sequenceText(pair[0], "a guide's name");
            text = sequenceText(pair[1], "a guide");
        }
        std::string read;
        // Fills read with the letters as the search takes them. That string is what is kept, not
        // the text as given.
        std::string const problem = guideLettersProblem(read, name, text.data(), text.size());
        if (!problem.empty())
            throw InputError(problem);
        // insert reports false for a name already in the set. The check covers the whole input
        // before any guide is searched.
        if (!seen.insert(name).second)
            throw InputError("guide " + name + " is given twice; the results tell guides apart by name");
        names.push_back(name);
        letters.push_back(read);
    }
}

py::list findGuides(PyIndex const & index, py::iterable guides, std::string const & pam, py::object alternatives,
                    long long mismatches, long long dnaBulges, long long rnaBulges, long long threads,
                    long long pamSide, long long maxSites)
{
    // Arguments and guides are checked, and warnings given, before guideIndex() is called, since
    // the first such call opens the shards and may take long.
    GuideSearch_s search = guideSearch(pam, alternatives, mismatches, dnaBulges, rnaBulges, pamSide);
    unsigned const helpers = threadCount(threads);
    if (maxSites < 1)
        throw InputError("max_sites must be at least 1, not " + std::to_string(maxSites));
    search.rules.maxSites = static_cast<uint64_t>(maxSites);
    std::vector<std::string> names, letters;
    readGuides(names, letters, guides);
    for (size_t g = 0; g < names.size(); ++g)
    {
        // An empty text means no warning. Where the user's filters make warnings errors, the call
        // ends here, before the search.
        std::string const warning = heldPamWarning(names[g], letters[g], search.rules);
        if (!warning.empty())
            warnUser(warning);
    }
    std::shared_ptr<GuideIndex_s const> const opened = index.guideIndex();
    std::vector<GuideResult_s> results;
    interruptibly([&](CancelFlag const * cancel) {
        search.rules.cancel = cancel;
        // Gives one result per guide in the order of letters, and so of names: the loop below
        // joins the two by index.
        searchGuides(results, letters, search, *opened, helpers);
    });
    py::list out;
    for (size_t g = 0; g < results.size(); ++g)
    {
        GuideResult_s & result = results[g];
        // One guide that fails ends the whole call with its error, the guides before it included.
        // The flag false makes too many sites an error here.
        checkGuideResult(result, names[g], search.rules, false);
        // Set before the sites are built, as guideSiteOf compares each index with it to fill
        // on_target.
        result.own = firstExactSite(result.sites, search.rules.pam);
        py::list sites(result.sites.size());
        for (size_t i = 0; i < result.sites.size(); ++i)
            PyList_SET_ITEM(sites.ptr(), static_cast<Py_ssize_t>(i),
                            guideSiteOf(result, i, index.names()).release().ptr());
        out.append(py::make_tuple(nameText(names[g]), sites));
    }
    return out;
}

// Regions as --region writes them (str) or as BED rows ((record, start,
// end) or (record, start, end, name), 0-based).
std::vector<GuideTarget_s> designTargets(py::iterable regions, RecordTable_s const & records)
{
    std::vector<GuideTarget_s> targets;
    // Counts regions from 1, for messages about a BED-like row.
    size_t number = 0;
    for (py::handle region : regions)
    {
        ++number;
        if (py::isinstance<py::str>(region) || py::isinstance<py::bytes>(region))
        {
            targets.push_back(regionTarget(sequenceText(region, "a region"), records));
            continue;
        }
        py::tuple const row = py::cast<py::tuple>(region);
        if (row.size() != 3 && row.size() != 4)
            throw py::type_error("design takes regions as 'REC:START-END' or (record, start, end[, name])");
        // The row is written out as the line of a BED file, so that the reader of such files
        // applies the same checks to it: ('chr1', 0, 500) becomes chr1, 0 and 500 joined by tabs.
        // The numbers go through str(), so whether they are valid positions is decided there.
        std::string line = sequenceText(row[0], "a record name") + "\t" + std::string(py::str(row[1])) + "\t" +
                           std::string(py::str(row[2]));
        if (row.size() == 4)
            line += "\t" + sequenceText(row[3], "a target name");
        std::istringstream in(line);
        // Appends to targets, so rows and region strings may be mixed and stay in input order.
        readTargets(targets, in, "region " + std::to_string(number), records);
    }
    if (targets.empty())
        throw InputError("no regions to design guides in");
    // Runs over the full list, once every target has its name.
    checkTargetNames(targets);
    return targets;
}

py::object designRowOf(DesignRow_s const & row, std::vector<py::object> const & names)
{
    GuideCandidate_s const & c = row.candidate;
    // One count per number of edits, from 0 upwards. The tuple's length thus depends on the
    // search's limits, and toFrame relies on the rows of one search having the same length.
    py::tuple counts(row.offTargets.byEdits.size());
    for (size_t e = 0; e < row.offTargets.byEdits.size(); ++e)
        counts[e] = py::int_(row.offTargets.byEdits[e]);
    py::tuple flags(row.flags.size());
    for (size_t f = 0; f < row.flags.size(); ++f)
        flags[f] = py::str(row.flags[f]);
    // One flag decides for both scores, so the MIT and CFD specificity of a row are either two
    // numbers or None twice.
    auto const specificityOf = [&](double value) {
        return row.offTargets.scored ? py::object(py::float_(value)) : py::object(py::none());
    };
    return resultOf(resultTypes.designRow,
                    {nameText(c.name), names[c.record], py::int_(c.start), py::int_(c.end),
                     py::str(std::string(1, c.strand)), py::str(c.pam), py::str(c.sequence), py::int_(c.cut),
                     py::float_(c.gc), counts, py::int_(row.offTargets.sites), specificityOf(row.mitSpecificity),
                     specificityOf(row.cfdSpecificity), flags});
}

// The candidate rows of vantu-guides --targets, ranked: sites by edits, own site left out.
py::list designGuides(PyIndex const & index, py::iterable regions, std::string const & pam, py::object alternatives,
                      long long mismatches, long long dnaBulges, long long rnaBulges, long long guideLength,
                      long long maxOffTargets, long long threads, long long pamSide)
{
    GuideSearch_s search = guideSearch(pam, alternatives, mismatches, dnaBulges, rnaBulges, pamSide);
    // Called for the exception alone; the two numbers are used below through their own casts,
    // which this check makes exact.
    boundedNumber(guideLength, "guide_length", SHORTEST_GUIDE, LONGEST_GUIDE);
    boundedNumber(maxOffTargets, "max_off_targets", 1, MOST_OFF_TARGETS);
    unsigned const helpers = threadCount(threads);
    // One more than asked for, as a candidate's own site is found too and is not an off-target:
    // with the default of 1000, up to 1001 sites are allowed.
    search.rules.maxSites = static_cast<uint64_t>(maxOffTargets) + 1;
    std::shared_ptr<GuideIndex_s const> const opened = index.guideIndex();
    // Reads Python objects, so it stands before the search. The records come from the guide index
    // opened above, the same one that the candidates' letters are taken from.
    std::vector<GuideTarget_s> const targets = designTargets(regions, opened->shards.records);
    std::vector<DesignRow_s> rows;
    interruptibly([&](CancelFlag const * cancel) {
        search.rules.cancel = cancel;
        std::vector<GuideCandidate_s> candidates;
        // The target's index t goes along with its candidates, which are gathered for every region
        // before the first is searched.
        for (size_t t = 0; t < targets.size(); ++t)
            appendCandidates(candidates, targets[t], t,
                             recordLetters(*opened, targets[t].record, targets[t].start, targets[t].end), search.rules,
                             static_cast<size_t>(guideLength));
        // A batch at a time: memory holds one batch's sites.
        for (size_t first = 0; first < candidates.size(); first += 1024)
        {
            // The last batch takes what is left: 2500 candidates are searched as 1024, 1024 and
            // 452.
            size_t const count = std::min<size_t>(1024, candidates.size() - first);
            std::vector<std::string> letters;
            for (size_t i = first; i < first + count; ++i)
                letters.push_back(candidates[i].sequence);
            // Made anew for each batch, so its sites are freed at the end of the turn. What stays
            // is the row that designRow draws from them.
            std::vector<GuideResult_s> results;
            searchGuides(results, letters, search, *opened, helpers);
            for (size_t i = 0; i < count; ++i)
            {
                GuideResult_s & result = results[i];
                // The flag true lets a candidate with too many sites through to its row. Damage
                // and lack of memory still end the call.
                checkGuideResult(result, candidates[first + i].name, search.rules, true);
                // Found from the candidate's own place, unlike in findGuides, where the guide's
                // place is not known beforehand. It must be set before designRow reads the result.
                result.own = candidateSite(result.sites, candidates[first + i]);
                rows.push_back(designRow(candidates[first + i], result, search.rules));
            }
        }
        // Once, over the rows of every batch: ranking each batch by itself would depend on where
        // the batches were cut.
        rankDesignRows(rows);
    });
    py::list out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), designRowOf(rows[i], index.names()).release().ptr());
    return out;
}

// The patterns of an iterable searched a batch at a time on threads, the
// GIL released, and handed back in input order as (name, hits). As in
// vantu-find, the next batch is read while the helpers search one, and the
// results of one are handed on while the helpers search the next; batches
// grow from 256 patterns to the batch size asked for, while a batch and its
// hits, as many bytes a pattern as the last batch searched took, fit half
// the memory budget. Ctrl-C stops the helpers within their patterns (see
// Interrupts); the iterator ends then.
class FoundPatterns
{
public:
    FoundPatterns(PyIndex const & index, py::iterable patterns, FindSettings_s settings, long long threads,
                  long long batch, long long maxReadings)
        : index_(index.opened()), names_(index.names()), patterns_(py::iter(patterns)), settings_(settings),
          threads_(threadCount(threads)), batch_(batchSize(batch)), maxReadings_(readingLimit(maxReadings)),
          nextBatch_(std::min<size_t>(batch_, 256))
    {
        // The settings point to a member of this very object, so it must stay where it was made.
        // Interrupts cannot be copied, which rules out copying this class too, and find_many hands
        // it to Python by pointer.
        settings_.cancel = interrupts_.flag();
    }

    // Stops and joins the helpers before the batch they search goes.
    ~FoundPatterns() { stop(); }

    // The next pattern's results; a failure is raised once the results before it are handed on.
    py::tuple next()
    {
        // After an interrupt every further call ends the iteration, even if a batch with results
        // is still at hand.
        if (interrupted_)
            throw py::stop_iteration();
        // A loop, not a single test, because a batch may hand on nothing: one whose first pattern
        // failed has handedOn() = 0, and the next turn raises its failure.
        while (!ready_ || at_ == ready_->handedOn())
        {
            // Reached when the batch's good results have been given. The failure is taken out as
            // it is raised, so a further call does not raise it again but goes on to the next
            // batch, or ends.
            if (ready_ && ready_->failure)
                std::rethrow_exception(std::exchange(ready_->failure, nullptr));
            if (!advance())
                throw py::stop_iteration();
        }
        // Python objects are made one pattern at a time here, on the calling thread. The batch
        // itself holds C++ values, which the helpers can write without the GIL.
        py::tuple result = py::make_tuple(nameText(ready_->prepared[at_].named.name), hitsOf(ready_->found[at_], names_));
        ++at_;
        return result;
    }

private:
    // prepared, found and failures share one index: entry i of each belongs to the batch's pattern
    // i. The vectors are sized before the helpers start, so that each helper writes to its own
    // entries without a lock.
    struct Batch_s
    {
        std::vector<PreparedPattern_s> prepared;
        std::vector<std::vector<Hit_s> > found;
        std::vector<std::exception_ptr> failures;
        std::atomic<size_t> firstFailed{SIZE_MAX};  // past a failure only the patterns before it still count
        std::exception_ptr failure;  // of the pattern after those handed on: searched, or read

        // Without a failure firstFailed is SIZE_MAX and the whole batch counts. With five patterns
        // of which the third (index 2) failed, it is 2, and the results of indices 0 and 1 are
        // handed on.
        size_t handedOn() const { return std::min(prepared.size(), firstFailed.load()); }
    };

    // A (name, sequence) pair, or a sequence named pattern_N as vantu-find names an unnamed record.
    void add(Batch_s & batch, py::handle item)
    {
        std::string name, letters;
        if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item))
        {
            // read_ counts across batches and includes named patterns, so the number is the
            // pattern's place in the whole input: after ('a', s1) a bare sequence is pattern_2.
            name = "pattern_" + std::to_string(read_ + 1);
            letters = sequenceText(item, "a pattern");
        }
        else
        {
            if (!py::isinstance<py::tuple>(item) && !py::isinstance<py::list>(item))
                throw py::type_error("find_many takes sequences or (name, sequence) pairs, not " +
                                     std::string(py::str(item.get_type().attr("__name__"))));
            py::tuple const pair = py::cast<py::tuple>(item);
            if (pair.size() != 2)
                throw py::type_error("find_many takes sequences or (name, sequence) pairs");
            name = sequenceText(pair[0], "a pattern's name");
            letters = sequenceText(pair[1], "a pattern");
        }
        ++read_;
        // Checked here, with the GIL held, because a short pattern gives a Python warning. An
        // exception leaves the patterns already in the batch untouched.
        batch.prepared.push_back(preparedPattern(name, letters, settings_.k, maxReadings_));
    }

    static size_t batchSize(long long batch)
    {
        return static_cast<size_t>(boundedNumber(batch, "batch", 1, MOST_BATCH));
    }

    void stop()
    {
        // The flag goes up before the helpers are joined, so that they can leave the pattern they
        // are in instead of searching it to its end. Called by the destructor as well as after an
        // interrupt, so it may run twice.
        interrupts_.flag()->raise();
        background_.stop();
    }

    // The next batch of the iterable, the GIL held; a pattern that cannot be
    // read ends it and fails after the results before it. KeyboardInterrupt
    // (or another exception that is no Exception) while the iterable is read
    // stops the search and is raised at once.
    std::unique_ptr<Batch_s> readBatch()
    {
        auto batch = std::make_unique<Batch_s>();
        // Once the iterable has ended or failed it is not asked again; an empty batch without a
        // failure tells advance() that nothing is left.
        if (exhausted_)
            return batch;
        try
        {
            // Small batches first, so that the helpers begin while the rest is read.
            size_t const size = nextBatch_;
            // With the default batch of 4096 the sizes are 256, 512, 1024, 2048 and then 4096,
            // unless fitToBudget lowers the number in between.
            nextBatch_ = std::min(batch_, 2 * nextBatch_);
            while (batch->prepared.size() < size)
            {
                // PyIter_Next returns null both at the end and on an error, so the error indicator
                // has to tell the two apart below.
                py::object item = py::reinterpret_steal<py::object>(PyIter_Next(patterns_.ptr()));
                if (!item)
                {
                    if (PyErr_Occurred())
                        throw py::error_already_set();
                    exhausted_ = true;
                    break;
                }
                add(*batch, item);
            }
        }
        catch (py::error_already_set const & error)
        {
            // KeyboardInterrupt and SystemExit derive from BaseException and not from Exception,
            // so they do not match and are raised at once. A ValueError from the user's generator
            // matches and is kept as the batch's failure, to be raised after the patterns read
            // before it.
            if (!error.matches(PyExc_Exception))
            {
                interrupted_ = true;
                stop();
                throw;
            }
            batch->failure = std::current_exception();
            exhausted_ = true;
        }
        catch (...)
        {
            // The failures of the C++ side, such as the InputError for a pattern that cannot be
            // read. They are kept in the same way, and the patterns before them are still
            // searched.
            batch->failure = std::current_exception();
            exhausted_ = true;
        }
        return batch;
    }

    void searchAt(Batch_s & batch, size_t i) const
    {
        // Patterns after a known failure are skipped, as their results would not be handed on.
        // Those before it still run: one of them may fail too, and the earliest failure is the one
        // to report.
        if (i > batch.firstFailed)
            return;
        try
        {
            index_->findHits(batch.found[i], batch.prepared[i], settings_);
        }
        catch (...)
        {
            // Stored before firstFailed is lowered, so that an index seen there has its exception
            // in place. Catching everything keeps the failure for the thread that reads the
            // results.
            batch.failures[i] = std::current_exception();
            // Lowers firstFailed to i if i is smaller, with other helpers doing the same. A failed
            // exchange reloads seen, and the loop ends when the value is already at most i.
            // Failures at 7 and then 3 leave 3; in the other order 7 < 3 is false and 3 stays.
            for (size_t seen = batch.firstFailed; i < seen && !batch.firstFailed.compare_exchange_weak(seen, i);)
            {
            }
        }
    }

    // The helper threads begin the batch; the calling thread joins in at finishSearch.
    void startSearch(std::unique_ptr<Batch_s> batch)
    {
        // The helpers hold a reference to the batch and not to this pointer. Moving the pointer
        // later leaves the batch at its address.
        searching_ = std::move(batch);
        Batch_s & searched = *searching_;
        // Both vectors get their full size before the start, because growing them while helpers
        // write would move the entries.
        searched.found.resize(searched.prepared.size());
        searched.failures.resize(searched.prepared.size());
        background_.start(searched.prepared.size(), threads_, [this, &searched](size_t i) { searchAt(searched, i); });
    }

    void finishSearch()
    {
        {
            // The calling thread waits here and listens for signals, for which it takes the GIL
            // back for a moment. Held throughout, the GIL would keep other Python threads still
            // until the batch is done.
            py::gil_scoped_release released;
            background_.finish([this]() { interrupts_.listen(); }, SIGNAL_CHECKS);
        }
        // Looked at before the failures: an interrupt makes the patterns under way fail with
        // SearchCancelled, and the user should see the handler's exception, not that one. The GIL
        // is held again here, as raise() needs.
        if (interrupts_.interrupted())
        {
            interrupted_ = true;
            interrupts_.raise();
        }
        size_t const first = searching_->firstFailed;
        // A failed search replaces a failure in reading, since it belongs to a pattern that was
        // read earlier. SIZE_MAX, for no failure, never passes this test.
        if (first < searching_->prepared.size())
            searching_->failure = searching_->failures[first];  // before any failure in reading
    }

    // Makes the batch being searched the one handed on, the next one read
    // and searched meanwhile; false when nothing is left.
    bool advance()
    {
        // Nothing is being searched on the first call, and again after the last batch has been
        // handed on; in the second case the empty batch read here ends the iteration.
        if (!searching_)
        {
            std::unique_ptr<Batch_s> first = readBatch();
            // A batch without patterns but with a failure still goes through the search, so that
            // next() comes to raise it.
            if (first->prepared.empty() && !first->failure)
                return false;
            startSearch(std::move(first));
        }
        // Read while the helpers work on the batch before it. When that batch already ended in a
        // reading failure, an empty one stands in, as no pattern after it is to be read.
        std::unique_ptr<Batch_s> next = searching_->failure ? std::make_unique<Batch_s>() : readBatch();
        finishSearch();
        // The hits are complete now and can be measured. The batch after this one has been read
        // already, so a new size takes effect on the one read after that.
        fitToBudget(*searching_);
        // The batch handed on before is freed here, so at most two are held at this point: the one
        // being handed on and the next.
        ready_ = std::move(searching_);
        at_ = 0;
        if (!next->prepared.empty() || next->failure)
            startSearch(std::move(next));
        return true;
    }

    void fitToBudget(Batch_s const & searched)
    {
        // A batch may hold a failure and no pattern; the division below would then be by zero.
        if (searched.prepared.empty())
            return;
        uint64_t bytes = 0;
        for (size_t i = 0; i < searched.prepared.size(); ++i)
            bytes += searched.prepared[i].named.letters.size() + hitBytes(searched.found[i]);
        // The average over the batch, at least 1 because it divides the budget next.
        uint64_t const perPattern = std::max<uint64_t>(1, bytes / searched.prepared.size());
        // Lowers the next size and never raises it; growth is readBatch's doubling. With a budget
        // of 8 GiB and 1 MiB a pattern, half the budget holds 4096 patterns. At least one pattern
        // is read, however large its hits are.
        nextBatch_ = static_cast<size_t>(
            std::max<uint64_t>(1, std::min<uint64_t>(nextBatch_, defaultMemoryBudget() / 2 / perPattern)));
    }

    // Declared first and so destroyed last: settings_ and the helpers refer to its flag.
    Interrupts interrupts_;
    std::shared_ptr<WholeIndex const> const index_;
    // A copy of the list, its strings shared, so the iterator does not need the Index object it
    // came from. index_ above likewise keeps the searched index when the Index is closed.
    std::vector<py::object> const names_;
    py::iterator patterns_;
    FindSettings_s settings_;
    unsigned const threads_;
    size_t const batch_;
    uint64_t const maxReadings_;
    // Declared after batch_, from which the constructor computes it: members are initialised in
    // the order of declaration, whatever order the constructor lists them in.
    size_t nextBatch_;
    uint64_t read_ = 0;
    bool exhausted_ = false;
    bool interrupted_ = false;  // by Ctrl-C: nothing more is handed on
    std::unique_ptr<Batch_s> ready_;      // being handed on
    size_t at_ = 0;                       // its next pattern
    std::unique_ptr<Batch_s> searching_;  // by the helpers, meanwhile
    // Declared last and so destroyed first, while the batches that its helpers refer to still
    // exist.
    BackgroundFor background_;
};

// circular= as vantu-index takes --circular: "all", one record's name, or an
// iterable of names.
std::vector<std::string> circularNames(py::handle circular)
{
    if (circular.is_none())
        return {};
    // Tested before the iterable case, since a str would otherwise be read as a list of one-letter
    // names. 'all' is passed on like a name and told apart by the build.
    if (py::isinstance<py::str>(circular) || py::isinstance<py::bytes>(circular))
        return {sequenceText(circular, "circular")};
    if (!py::isinstance<py::iterable>(circular))
        throw py::type_error("circular takes 'all', a record's name or an iterable of names, not " +
                             std::string(py::str(circular.get_type().attr("__name__"))));
    std::vector<std::string> names;
    for (py::handle name : circular)
        names.push_back(sequenceText(name, "a name in circular"));
    return names;
}

py::list buildIndexFrom(py::handle fastaPath, py::handle basePath, py::object memory, long long threads,
                        py::handle circular, py::object shardSize, long long sampleEvery)
{
    IndexRequest_s request;
    request.source = pathText(fastaPath);
    request.base = pathText(basePath);
    // Divided before it is multiplied, so that the product cannot overflow: 16 GiB gives 4 and
    // then 12 GiB. An explicit memory argument replaces it below.
    request.settings.memoryBytes = usableMemory() / 4 * 3;
    request.settings.threads = threadCount(threads);
    request.circular = circularNames(circular);
    // Used for memory and shard_size alike; what is the argument's name in messages. An int counts
    // bytes, and other objects are read through their str(), so '8G' is handled by parseSize.
    auto const size = [](py::object value, char const * what) {
        if (py::isinstance<py::int_>(value))
        {
            long long bytes = 0;
            try
            {
                // A Python int has no upper limit. The cast fails for one that long long cannot
                // hold, and pybind11's error is turned into a message that names the argument.
                bytes = value.cast<long long>();
            }
            catch (py::cast_error const &)  // past 2^63 - 1 bytes
            {
                throw InputError(std::string(what) + " takes a number of bytes below 2^63, not " + std::string(py::str(value)));
            }
            if (bytes <= 0)
                throw InputError(std::string(what) + " must be positive");
            return static_cast<uint64_t>(bytes);
        }
        uint64_t bytes = 0;
        std::string const text = py::str(value);
        // parseSize reports text that it cannot read by returning false. A size of 0 is refused as
        // well, as it is for ints.
        if (!parseSize(text.c_str(), bytes) || bytes == 0)
            throw InputError(std::string(what) + " takes a number of bytes or a size such as 8G or 512M, not '" + text + "'");
        return bytes;
    };
    if (!memory.is_none())
        request.settings.memoryBytes = size(memory, "memory");
    // None leaves the request's shard size as IndexRequest_s sets it.
    if (!shardSize.is_none())
        request.shardSize = size(shardSize, "shard_size");
    if (sampleEvery < 1 || sampleEvery > DEFAULT_SAMPLE_EVERY)
        throw InputError("sample_every takes a whole number from 1 to " + std::to_string(DEFAULT_SAMPLE_EVERY) +
                         ", not " + std::to_string(sampleEvery));
    request.settings.sampleEvery = static_cast<unsigned>(sampleEvery);
    BuiltIndex_s built;
    interruptibly([&](CancelFlag const * cancel) {
        // The request is filled completely by now, and the build reads no Python object. built is
        // declared outside, because the records and the note are turned into Python values once
        // the GIL is back.
        request.settings.cancel = cancel;
        built = buildIndex(request);
    });
    // Given after the build, with the index written. If the user's filters make warnings errors,
    // the call raises although the build itself has succeeded.
    if (!built.uncheckedNote.empty() && PyErr_WarnEx(PyExc_UserWarning, built.uncheckedNote.c_str(), 1) != 0)
        throw py::error_already_set();
    return recordsOf(built.records);
}

// ---------------------------------------------------------------- results as rows

bool isResult(py::handle item, PyTypeObject * type)
{
    // Accepts the type and its subclasses, and never raises.
    return PyObject_TypeCheck(item.ptr(), type) != 0;
}

// A Product's fields with its sites' fields beside them.
py::object flatProduct(py::handle product)
{
    if (!isResult(product, resultTypes.product))
        throw py::type_error("flat takes a vantu.Product");
    // A struct sequence is a tuple subclass, so its fields can be read by position. Borrowing adds
    // a reference and copies nothing, hence the type check before it.
    py::tuple const whole = py::reinterpret_borrow<py::tuple>(product);
    py::tuple const left = whole[5], right = whole[6];
    return resultOf(resultTypes.flatProduct, {whole[0], whole[1], whole[2], whole[3], whole[4], left[0], left[1],
                                              left[2], right[0], right[1], right[2]});
}

// The fields' names of a result type, as a named tuple's _fields.
py::tuple fieldNames(PyStructSequence_Desc const & desc)
{
    // Counts the visible fields alone, so the closing null entry is not read as a name.
    py::tuple names(desc.n_in_sequence);
    for (int i = 0; i < desc.n_in_sequence; ++i)
        names[i] = py::str(desc.fields[i].name);
    return names;
}

// What code written for named tuples reads, pandas.DataFrame among it:
// _fields, and _asdict() for a dict of the fields by name.
void addNamedTupleApi(PyTypeObject * type, PyStructSequence_Desc const & desc)
{
    py::handle const cls(reinterpret_cast<PyObject *>(type));
    py::tuple const names = fieldNames(desc);
    // The types made by PyStructSequence_NewType are heap types, which accept new attributes. They
    // have no _fields of their own.
    cls.attr("_fields") = names;
    // The names are captured by value and live as long as the function does. is_method makes
    // Python bind the object the method is called on, as it does for a method written in a class.
    cls.attr("_asdict") = py::cpp_function(
        [names](py::handle self) {
            py::dict fields;
            py::tuple const values = py::reinterpret_borrow<py::tuple>(self);
            for (size_t i = 0; i < names.size(); ++i)
                fields[names[i]] = values[i];
            return fields;
        },
        py::is_method(cls), py::name("_asdict"), "The fields by name, in order, as a dict.");
}

// The result types to_frame takes, with their fields; nullptr for another object.
PyStructSequence_Desc const * resultDesc(py::handle item)
{
    // PrimerSite and FlatProduct are not listed, so to_frame refuses lists of them. The address of
    // a descriptor serves as the kind's identity: toFrame, frameRow and frameColumns compare these
    // pointers.
    std::pair<PyTypeObject *, PyStructSequence_Desc const *> const kinds[] = {
        {resultTypes.hit, &HIT_DESC},
        {resultTypes.record, &RECORD_DESC},
        {resultTypes.product, &PRODUCT_DESC},
        {resultTypes.guideSite, &GUIDE_SITE_DESC},
        {resultTypes.designRow, &DESIGN_ROW_DESC}};
    for (auto const & kind : kinds)
        if (isResult(item, kind.first))
            return kind.second;
    return nullptr;
}

// A result as a frame's row: a Product in its flat form, a DesignRow with
// its counts spread over sites_0 ... sites_E and its flags a comma list, as
// vantu-guides writes them ('' for none).
py::tuple frameRow(py::handle item, PyStructSequence_Desc const * desc)
{
    // A product's two sites are tuples, which a frame would hold as objects in one cell; the flat
    // form gives them three columns each.
    if (desc == &PRODUCT_DESC)
        return py::reinterpret_borrow<py::tuple>(flatProduct(item));
    py::tuple const fields = py::reinterpret_borrow<py::tuple>(item);
    if (desc != &DESIGN_ROW_DESC)
        return fields;
    py::list row;
    // Field 9 is the tuple of site counts and field 13 the flags, as DESIGN_ROW_FIELDS orders
    // them. Counts (1, 0, 3) become three cells, flags ('polyT', 'gc_low') the text polyT,gc_low.
    // frameColumns has to spread the same field in the same way.
    for (size_t i = 0; i < fields.size(); ++i)
        if (i == 9)
            for (py::handle count : py::reinterpret_borrow<py::tuple>(fields[i]))
                row.append(count);
        else if (i == 13)
            row.append(py::str(",").attr("join")(fields[i]));
        else
            row.append(fields[i]);
    return py::tuple(row);
}

py::list frameColumns(PyStructSequence_Desc const * desc, py::handle first)
{
    py::list columns;
    // Products are named by the flat descriptor, in step with frameRow, which gives them in that
    // form.
    PyStructSequence_Desc const & fields = desc == &PRODUCT_DESC ? FLAT_PRODUCT_DESC : *desc;
    // The number of sites_ columns is taken from the first row's own tuple: three counts give
    // sites_0 to sites_2. first is read for design rows alone, so the call for an empty result may
    // pass None.
    for (int i = 0; i < fields.n_in_sequence; ++i)
        if (desc == &DESIGN_ROW_DESC && i == 9)
            for (size_t e = 0; e < py::len(py::reinterpret_borrow<py::tuple>(first)[9]); ++e)
                columns.append(py::str("sites_" + std::to_string(e)));
        else
            columns.append(py::str(fields.fields[i].name));
    return columns;
}

// Results as a pandas.DataFrame, one row per result: lists of Hit, Record,
// Product (in its flat form), GuideSite or DesignRow, or the (name,
// results) pairs of find_many and guides with a 'pattern' or 'guide'
// column first; pandas is imported here, when asked for.
py::object toFrame(py::handle results)
{
    // Imported before anything is read, so that a missing pandas shows as its ImportError before
    // an iterator is used up.
    py::object const pandas = py::module_::import("pandas");
    // Makes a list of any iterable. The iterator of find_many is run to its end here, and its hits
    // are all held at once.
    py::list const items(py::reinterpret_borrow<py::object>(results));
    PyStructSequence_Desc const * kind = nullptr;
    bool pairs = false;
    py::list columns, rows;
    auto const take = [&](py::handle result, py::handle name) {
        PyStructSequence_Desc const * const desc = resultDesc(result);
        if (desc == nullptr)
            throw py::type_error("to_frame takes a list of Hit, Product, Record, GuideSite or DesignRow, or the "
                                 "(name, results) of find_many or guides, not " +
                                 std::string(py::str(result.get_type().attr("__name__"))));
        // The first result decides the kind and the columns, and later ones are compared with it.
        // In pairs the first result may come several items in, as patterns without a hit bring
        // none.
        if (kind == nullptr)
        {
            if (pairs && desc != &HIT_DESC && desc != &GUIDE_SITE_DESC)
                throw py::type_error("to_frame takes (name, results) pairs of Hit or GuideSite");
            kind = desc;
            if (pairs)
                columns.append(py::str(desc == &HIT_DESC ? "pattern" : "guide"));
            for (py::handle column : frameColumns(desc, result))
                columns.append(column);
        }
        else if (desc != kind)
            throw py::type_error("to_frame takes results of one kind");
        // One more cell goes in front for pairs, the pattern's or guide's name, to match the extra
        // first column.
        py::tuple row = frameRow(result, desc);
        if (pairs)
            row = py::tuple(py::make_tuple(name) + row);
        // Design rows from searches with different limits carry different numbers of counts.
        // Without this check their cells would slide under the wrong columns.
        if (row.size() != columns.size())
            throw py::value_error("to_frame takes the design rows of one search: their sites count one number of "
                                  "edits");
        rows.append(row);
    };
    for (size_t i = 0; i < items.size(); ++i)
    {
        py::handle const item = items[i];
        // Results are tuples too, so an item is taken for a pair when it is no known result, is a
        // tuple of two, and has a list second. An unknown object fails this test and is refused by
        // take with its type's name.
        bool const pair = resultDesc(item) == nullptr && py::isinstance<py::tuple>(item) && py::len(item) == 2 &&
                          py::isinstance<py::list>(py::reinterpret_borrow<py::tuple>(item)[1]);
        // The first item sets whether the input is pairs, before take reads that for the columns.
        if (i == 0)
            pairs = pair;
        else if (pair != pairs)
            throw py::type_error("to_frame takes results of one kind");
        if (!pair)
        {
            take(item, py::none());
            continue;
        }
        py::tuple const named = py::reinterpret_borrow<py::tuple>(item);
        // An empty list adds no row, so a pattern or guide without results does not show in the
        // frame.
        for (py::handle result : py::reinterpret_borrow<py::list>(named[1]))
            take(result, named[0]);
    }
    // Without a result there is no kind to name columns by. The frame is then empty but has
    // columns, so code that picks a column by name still runs on it.
    if (kind == nullptr)  // no result: find's columns
    {
        columns = frameColumns(&HIT_DESC, py::none());
        if (pairs)
            columns.insert(0, py::str("pattern"));
    }
    return pandas.attr("DataFrame").attr("from_records")(rows, py::arg("columns") = columns);
}

// ---------------------------------------------------------------- failures

// The core's messages name the programs' options; in Python the arguments.
std::string inPythonWords(std::string message)
{
    static std::pair<char const *, char const *> const WORDS[] = {
        {"--three-prime ", "three_prime="}, {"--max-hits", "max_hits"}, {"--max-readings", "max_readings"},
        {"--memory", "memory"},           {"--circular", "circular="}, {"--region ", "region "}};
    // Every occurrence is replaced, each search starting again at the front. That ends because no
    // replacement contains the text it stands for. The space in "--three-prime " belongs to the
    // match, so an option followed by 3 reads three_prime=3.
    for (auto const & word : WORDS)
        for (size_t at; (at = message.find(word.first)) != std::string::npos;)
            message.replace(at, std::strlen(word.first), word.second);
    return message;
}

// Raises the failure's message, bytes that are no UTF-8 (a name from a file) replaced.
void raise(PyObject * type, char const * raw)
{
    // Kept in a variable because message below points into it.
    std::string const words = inPythonWords(raw);
    char const * const message = words.c_str();
    PyObject * const text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
    // When even the decoding fails, for want of memory, the interpreter has set that error itself,
    // and it is left standing.
    if (text != nullptr)
    {
        PyErr_SetObject(type, text);
        // PyErr_SetObject takes a reference of its own, so the one from the decoding is dropped
        // here.
        Py_DECREF(text);
    }
}

}  // namespace

PYBIND11_MODULE(vantu, m)
{
    m.doc() = "Every approximate occurrence of DNA patterns in an indexed genome: vantu's search from Python.\n\n"
              "Index(base) holds an index open; its find, find_many and pcr give what vantu-find and\n"
              "vantu-pcr write, guides and design what vantu-guides writes, as named tuples (Hit,\n"
              "Product, GuideSite, DesignRow: _fields, _asdict), so that pandas.DataFrame(hits) names\n"
              "its columns; to_frame(results) makes the DataFrame, a Product in its flat form.\n"
              "build_index writes the files vantu-index writes. Ctrl-C stops a search or a build under\n"
              "way with KeyboardInterrupt. Arguments refused are ValueError\n"
              "or TypeError; a missing file FileNotFoundError; a damaged index DamagedIndexError.";
    m.attr("__version__") = VANTU_VERSION;
    // Python keeps its own SIGINT (KeyboardInterrupt): a failed build removes its files as it unwinds.
    leaveSignalsToHost();
    // Asked from threading and not taken from the current thread, since a module may be imported
    // on any thread. Interrupts compares its own thread's number with this one.
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    // Static because the translator below captures nothing and yet needs it for as long as the
    // module is loaded. As a subclass of OSError it is also caught by code that handles OSError.
    static py::exception<DamagedIndexError> damaged(m, "DamagedIndexError", PyExc_OSError);
    damaged.attr("__doc__") = "The index is not what it claims (found when opened or while searched); build it again.";
    // The catch clauses are tried in order, so the general ProgramError stands last, after the
    // kinds with a Python type of their own. An exception that none of them takes leaves the
    // function, and pybind11 goes on to its other translators; std::bad_alloc becomes MemoryError
    // there.
    py::register_exception_translator([](std::exception_ptr failure) {
        try
        {
            if (failure)
                std::rethrow_exception(failure);
        }
        catch (DamagedIndexError const & error)
        {
            raise(damaged.ptr(), error.what());
        }
        catch (FileError const & error)
        {
            // OSError(errno, text) is FileNotFoundError for ENOENT, and so on.
            if (error.errorNumber != 0)
                PyErr_SetObject(PyExc_OSError, py::make_tuple(error.errorNumber, nameText(error.what())).ptr());
            else
                raise(PyExc_OSError, error.what());
        }
        catch (InputError const & error)
        {
            raise(PyExc_ValueError, error.what());
        }
        catch (UsageError const & error)
        {
            raise(PyExc_ValueError, error.what());
        }
        catch (ProgramError const & error)
        {
            raise(PyExc_RuntimeError, error.what());
        }
    });

    // Made before any function of the module can be called, since resultOf needs the types. A null
    // pointer means that the interpreter has set an error, and the check below then makes the
    // import fail with it.
    resultTypes.record = PyStructSequence_NewType(&RECORD_DESC);
    resultTypes.hit = PyStructSequence_NewType(&HIT_DESC);
    resultTypes.site = PyStructSequence_NewType(&SITE_DESC);
    resultTypes.product = PyStructSequence_NewType(&PRODUCT_DESC);
    resultTypes.flatProduct = PyStructSequence_NewType(&FLAT_PRODUCT_DESC);
    resultTypes.guideSite = PyStructSequence_NewType(&GUIDE_SITE_DESC);
    resultTypes.designRow = PyStructSequence_NewType(&DESIGN_ROW_DESC);
    if (!resultTypes.record || !resultTypes.hit || !resultTypes.site || !resultTypes.product ||
        !resultTypes.flatProduct || !resultTypes.guideSite || !resultTypes.designRow)
        throw py::error_already_set();
    std::pair<char const *, PyTypeObject *> const types[] = {
        {"Record", resultTypes.record},           {"Hit", resultTypes.hit},
        {"PrimerSite", resultTypes.site},         {"Product", resultTypes.product},
        {"FlatProduct", resultTypes.flatProduct}, {"GuideSite", resultTypes.guideSite},
        {"DesignRow", resultTypes.designRow}};
    // In the same order as types above: entry i of one describes entry i of the other. A new
    // result type needs an entry in both arrays and a higher bound in the loop.
    PyStructSequence_Desc const * const descs[] = {&RECORD_DESC,       &HIT_DESC,        &SITE_DESC,      &PRODUCT_DESC,
                                                   &FLAT_PRODUCT_DESC, &GUIDE_SITE_DESC, &DESIGN_ROW_DESC};
    for (size_t i = 0; i < 7; ++i)
    {
        addNamedTupleApi(types[i].second, *descs[i]);
        // The module gets a reference of its own, and the one in resultTypes stays. A user who
        // deletes vantu.Hit from the module does not take the type away from hitOf.
        m.attr(types[i].first) = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(types[i].second));
    }
    // Added to Product alone. is_method binds it, so product.flat() calls flatProduct with the
    // product as its argument.
    py::handle(reinterpret_cast<PyObject *>(resultTypes.product)).attr("flat") =
        py::cpp_function(&flatProduct, py::is_method(py::handle(reinterpret_cast<PyObject *>(resultTypes.product))),
                         py::name("flat"),
                         "The product in one row, a FlatProduct, as vantu-pcr's TSV line: record, start, end,\n"
                         "strand, length, left_primer, left_distance, left_stretch, right_primer, right_distance,\n"
                         "right_stretch.");

    // No constructor is offered to Python: the objects come from Index.find_many. __iter__ returns
    // the object itself, so a second loop over it goes on where the first stopped.
    py::class_<FoundPatterns>(m, "FoundPatterns",
                              "The (name, hits) of find_many, in input order: an iterator, searched a batch ahead.")
        .def("__iter__", [](FoundPatterns & self) -> FoundPatterns & { return self; })
        .def("__next__", &FoundPatterns::next, "The next pattern's (name, list of Hit).");

    // __exit__ closes the index and returns None, so an exception raised inside the with block
    // goes on to the caller.
    py::class_<PyIndex>(m, "Index",
                        "Index(base)\n\n"
                        "An index written by vantu-index (or build_index), one or sharded, held open until close()\n"
                        "or the end of a with block. base is a str, bytes or os.PathLike. Threads may share it;\n"
                        "close() lets the searches under way end first.")
        .def(py::init<py::handle>(), py::arg("base"),
             "Opens the index under base; FileNotFoundError where there is none, DamagedIndexError where\n"
             "it does not hold together.")
        .def_property_readonly("records", &PyIndex::records, "The records of the indexed file: a list of Record.")
        .def_property_readonly("base", &PyIndex::base, "The base path the index was opened from.")
        .def_property_readonly("closed", &PyIndex::closed, "True once close() has been called.")
        .def("close", &PyIndex::close, "Releases the index; searches under way end first.")
        .def("__enter__", [](PyIndex & self) -> PyIndex & { return self; })
        .def("__exit__", [](PyIndex & self, py::args) { self.close(); })
        .def("find", &PyIndex::find, py::arg("pattern"), py::arg("k") = 3, py::arg("strand") = "both",
             py::arg("all") = false, py::arg("max_hits") = 1000000, py::arg("max_readings") = 256,
             py::arg("name") = "pattern",
             "Every place where pattern aligns with at most k edits, as vantu-find writes them: a list of\n"
             "Hit in output order (record, start, end, strand).\n\n"
             "pattern: str or bytes, IUPAC codes allowed (the distance is against the best reading).\n"
             "k: at most k substitutions, insertions and deletions, 0 to 65533.\n"
             "strand: 'both', 'plus' ('+') or 'minus' ('-').\n"
             "all: every end within k of each place, not one hit per place (vantu-find --all).\n"
             "max_hits: ValueError past this many stretches on one strand.\n"
             "max_readings: ValueError past this many readings of the degenerate letters.\n"
             "name: the pattern's name in messages.\n\n"
             "A pattern shorter than k + 2 letters gives a UserWarning. Ctrl-C stops the search\n"
             "(KeyboardInterrupt).")
        .def(
            "find_many",
            [](PyIndex const & self, py::iterable patterns, long long k, long long threads, std::string const & strand,
               bool all, long long batch, long long maxHits, long long maxReadings) {
                // Returned by pointer, because the object holds addresses of its own members and
                // cannot be moved. No pattern is read yet: reading and searching begin with the
                // first __next__, while bad settings are refused here.
                return std::make_unique<FoundPatterns>(self, patterns, findSettings(editLimit(k), strand, all, maxHits),
                                                       threads, batch, maxReadings);
            },
            py::arg("patterns"), py::arg("k") = 3, py::arg("threads") = 0, py::arg("strand") = "both",
            py::arg("all") = false, py::arg("batch") = 4096, py::arg("max_hits") = 1000000,
            py::arg("max_readings") = 256,
            "Searches many patterns on threads: an iterator of (name, hits) in input order.\n\n"
            "patterns: an iterable of sequences (named pattern_1, pattern_2, ... as vantu-find names\n"
            "unnamed records) or of (name, sequence) pairs.\n"
            "threads: 0 (every processor the process may use) to 1024.\n"
            "batch: patterns read and searched at a time (memory grows with it), 1 to 10000000.\n"
            "k, strand, all, max_hits, max_readings: as in find.\n\n"
            "A pattern that fails raises after the results of those before it. Ctrl-C stops the\n"
            "helpers (KeyboardInterrupt); the iterator ends then.")
        .def("pcr", &PyIndex::pcr, py::arg("forward"), py::arg("reverse"), py::arg("k") = 2, py::arg("min_size") = 50,
             py::arg("max_size") = 3000, py::arg("three_prime") = 0, py::arg("max_hits") = 1000000,
             py::arg("max_readings") = 256, py::arg("name") = "pair",
             "The products a primer pair amplifies, as vantu-pcr finds them: a list of Product.\n\n"
             "forward, reverse: the primers, 5' to 3', IUPAC codes allowed; each binds within k edits,\n"
             "in every orientation, across the origin of circular records.\n"
             "min_size, max_size: the product's length, outer ends included.\n"
             "three_prime: the last letters of each primer that must match the site exactly.\n"
             "max_hits: ValueError past this many sites of a primer on one strand.\n"
             "max_readings, name: as in find. Ctrl-C stops the search (KeyboardInterrupt).")
        .def("guides", &findGuides, py::arg("guides"), py::arg("pam") = "NGG", py::arg("alt_pams") = py::tuple(),
             py::arg("mismatches") = 4, py::arg("dna_bulges") = 0, py::arg("rna_bulges") = 0, py::arg("threads") = 0,
             py::arg("pam_side") = 3, py::arg("max_sites") = 1000000,
             "Every site of each guide, as vantu-guides -g writes them: a list of (name, sites) in input\n"
             "order, sites a list of GuideSite (record, start, end, strand, pam, mismatches, dna_bulges,\n"
             "rna_bulges, guide_aligned, site_aligned, cfd, mit, on_target) in output order.\n\n"
             "guides: an iterable of sequences (named guide_1, guide_2, ...) or of (name, sequence)\n"
             "pairs; A, C, G, T (U read as T), 16 to 30 letters, each name once. One written with its\n"
             "PAM (20 letters or more ending with letters pam takes) gives vantu-guides' warning as a\n"
             "UserWarning.\n"
             "pam: the PAM, IUPAC letters; alt_pams: PAMs off-target sites may also have, as a comma\n"
             "list ('NAG,NGA') or an iterable, each as many letters as pam.\n"
             "mismatches: 0 to 8; dna_bulges (genome letters without a guide letter) and rna_bulges\n"
             "(guide letters without a genome letter): 0 to 3.\n"
             "threads: 0 (every processor the process may use) to 1024.\n"
             "pam_side: 3, the PAM after the protospacer (Cas9), or 5, before it (Cas12a).\n"
             "max_sites: ValueError for a guide with more sites than this.\n\n"
             "cfd and mit are None where the published models do not reach (see GuideSite);\n"
             "on_target marks the first site without edits next to pam. vantu.to_frame(results) gives\n"
             "a DataFrame with a 'guide' column first. Ctrl-C stops the search (KeyboardInterrupt).")
        .def("design", &designGuides, py::arg("regions"), py::arg("pam") = "NGG", py::arg("alt_pams") = py::tuple(),
             py::arg("mismatches") = 4, py::arg("dna_bulges") = 0, py::arg("rna_bulges") = 0,
             py::arg("guide_length") = 20, py::arg("max_off_targets") = 1000, py::arg("threads") = 0,
             py::arg("pam_side") = 3,
             "Every candidate guide of the regions, each searched as a guide, ranked as vantu-guides\n"
             "--targets ranks them: a list of DesignRow (guide, record, start, end, strand, pam,\n"
             "sequence, cut, gc, sites, off_targets, mit_specificity, cfd_specificity, flags).\n\n"
             "regions: an iterable of 'REC:START-END' (1-based, inclusive, as samtools writes them) or\n"
             "(record, start, end[, name]) (0-based, end exclusive, as BED).\n"
             "guide_length: the candidates' letters, 16 to 30.\n"
             "max_off_targets: a candidate with more sites stops being searched there, is flagged\n"
             "repetitive and ranked last in its region.\n"
             "pam, alt_pams, mismatches, dna_bulges, rna_bulges, threads, pam_side: as in guides.\n\n"
             "Ranked within each region (regions in their order) by cfd_specificity, then\n"
             "mit_specificity, then fewer off-target sites, then position. vantu.to_frame(rows) gives\n"
             "vantu-guides' columns (sites_0 ... sites_E, flags as a comma list). Ctrl-C stops the\n"
             "search (KeyboardInterrupt).");

    // None as the default of memory and shard_size means not given, which buildIndexFrom tells
    // from a size. 0 would not do, as it is refused as a size.
    m.def("build_index", &buildIndexFrom, py::arg("fasta"), py::arg("base"), py::arg("memory") = py::none(),
          py::arg("threads") = 0, py::arg("circular") = py::tuple(), py::arg("shard_size") = py::none(),
          py::arg("sample_every") = DEFAULT_SAMPLE_EVERY,
          "Indexes every record of a FASTA or FASTQ file (plain or gzip) under base, as vantu-index\n"
          "does, and returns the records (a list of Record).\n\n"
          "memory: the build's budget, bytes or a size such as '8G' (default 3/4 of the memory the\n"
          "process may use); a text that does not fit is sorted block by block.\n"
          "threads: of the suffix sort, 0 (every processor) to 1024.\n"
          "circular: 'all', one record's name, or an iterable of names; records whose header says so\n"
          "are circular too.\n"
          "shard_size: shards of whole records of at most this many letters (bytes or a size).\n"
          "sample_every: keep one suffix position in this many, 1 to 10.\n\n"
          "A failed or interrupted build (Ctrl-C: KeyboardInterrupt, between its steps) leaves\n"
          "nothing under base.");
    m.def("to_frame", &toFrame, py::arg("results"),
          "The results as a pandas.DataFrame, one row per result, its columns named by the fields:\n"
          "a list of Hit, Record, Product (in its flat form, see Product.flat), GuideSite or\n"
          "DesignRow (vantu-guides' columns: sites spread over sites_0 ... sites_E, flags a comma\n"
          "list, '' for none), or the (name, results) pairs of find_many (a 'pattern' column first)\n"
          "or guides (a 'guide' column first), a row per hit or site. pandas is imported when this\n"
          "is called.");
}
