// The Python module vantu: an index held open and searched from Python,
// over the same search, checks and messages as the programs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IndexParts.h"
#include "IndexSearch.h"
#include "MemoryBudget.h"
#include "Parallel.h"
#include "PcrRun.h"
#include "Program.h"
#include "TemporaryFiles.h"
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
PyStructSequence_Field HIT_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, in the record"},
    {"end", "exclusive; past the record's length across a circular origin"},
    {"strand", "'+' or '-'"},
    {"distance", "edit distance of the stretch against the pattern"},
    {"stretch", "the text read on the hit's strand"},
    {"cigar", "the pattern (its reverse complement on '-') against the forward text, as in SAM"},
    {nullptr, nullptr}};
PyStructSequence_Field SITE_FIELDS[] = {
    {"primer", "'forward' or 'reverse'"}, {"distance", "edit distance of the site"},
    {"stretch", "the site's letters read as the primer"}, {nullptr, nullptr}};
PyStructSequence_Field PRODUCT_FIELDS[] = {
    {"record", "record name"},
    {"start", "0-based, the outer end of the primer on the plus strand"},
    {"end", "exclusive; past the record's length across a circular origin"},
    {"strand", "'+' when the forward primer binds the start"},
    {"length", "outer ends included"},
    {"left", "the primer site at the start"},
    {"right", "the primer site at the end"},
    {nullptr, nullptr}};

PyStructSequence_Desc RECORD_DESC = {"vantu.Record", "A record of the indexed sequence file.", RECORD_FIELDS, 3};
PyStructSequence_Desc HIT_DESC = {
    "vantu.Hit", "A place where the pattern aligns within k edits: one line of vantu-find's TSV.", HIT_FIELDS, 7};
PyStructSequence_Desc SITE_DESC = {"vantu.PrimerSite", "Where a primer binds at one end of a product.", SITE_FIELDS, 3};
PyStructSequence_Desc PRODUCT_DESC = {"vantu.Product", "A product of a primer pair: one line of vantu-pcr's TSV.",
                                      PRODUCT_FIELDS, 7};

struct ResultTypes
{
    PyTypeObject * record = nullptr;
    PyTypeObject * hit = nullptr;
    PyTypeObject * site = nullptr;
    PyTypeObject * product = nullptr;
};

ResultTypes resultTypes;

// A new struct sequence of the type, its fields in order.
py::object resultOf(PyTypeObject * type, std::initializer_list<py::object> fields)
{
    py::object result = py::reinterpret_steal<py::object>(PyStructSequence_New(type));
    if (!result)
        throw py::error_already_set();
    Py_ssize_t at = 0;
    for (py::object const & field : fields)
        PyStructSequence_SetItem(result.ptr(), at++, field.inc_ref().ptr());  // takes the reference
    return result;
}

// A name from a file as a Python string: bytes that are no UTF-8 kept as
// surrogates, as the interpreter keeps file names.
py::object nameText(std::string const & name)
{
    PyObject * text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (text == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// The record names as Python strings, made once per index and shared by its hits.
std::vector<py::object> recordNames(RecordTable_s const & records)
{
    std::vector<py::object> names;
    for (SequenceRecord_s const & record : records.records)
        names.push_back(nameText(record.name));
    return names;
}

py::object hitOf(Hit_s const & hit, std::vector<py::object> const & names)
{
    return resultOf(resultTypes.hit, {names[hit.record], py::int_(hit.start), py::int_(hit.end),
                                      py::str(std::string(1, hit.strand)), py::int_(hit.distance),
                                      py::str(hit.stretch), py::str(cigarText(hit.cigar))});
}

py::list hitsOf(std::vector<Hit_s> const & hits, std::vector<py::object> const & names)
{
    py::list out(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), hitOf(hits[i], names).release().ptr());
    return out;
}

py::object siteOf(PrimerSite_s const & site)
{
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

// ---------------------------------------------------------------- arguments

size_t hitLimit(size_t maxHits)
{
    if (maxHits == 0)
        throw InputError("max_hits must be at least 1");
    return maxHits;
}

FindSettings_s findSettings(uint16_t k, std::string const & strand, bool all, size_t maxHits)
{
    if (strand != "both" && strand != "plus" && strand != "minus" && strand != "+" && strand != "-")
        throw InputError("strand takes \"both\", \"plus\" or \"minus\", not '" + strand + "'");
    FindSettings_s settings;
    settings.k = k;
    settings.forward = strand != "minus" && strand != "-";
    settings.reverse = strand != "plus" && strand != "+";
    settings.allStretches = settings.everyEnd = all;
    settings.maxHits = hitLimit(maxHits);
    return settings;
}

uint64_t readingLimit(uint64_t maxReadings)
{
    if (maxReadings == 0 || maxReadings > 1000000)
        throw InputError("max_readings takes a whole number from 1 to 1000000, not " + std::to_string(maxReadings));
    return maxReadings;
}

uint16_t editLimit(int k)
{
    if (k < 0 || k > 65533)
        throw InputError("k takes a whole number from 0 to 65533, not " + std::to_string(k));
    return static_cast<uint16_t>(k);
}

// A pattern or a name given as str or bytes; a str as UTF-8, its surrogates
// as the bytes they stand for (names read back from record names).
std::string sequenceText(py::handle value, char const * what)
{
    if (py::isinstance<py::str>(value))
    {
        py::object const bytes =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
        if (!bytes)
            throw py::error_already_set();
        return std::string(PYBIND11_BYTES_AS_STRING(bytes.ptr()), PYBIND11_BYTES_SIZE(bytes.ptr()));
    }
    if (py::isinstance<py::bytes>(value))
        return std::string(PYBIND11_BYTES_AS_STRING(value.ptr()), PYBIND11_BYTES_SIZE(value.ptr()));
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
}

// A path as str, bytes or os.PathLike, in the file system's encoding, as open() takes it.
std::string pathText(py::handle path)
{
    py::object const bytes = py::module_::import("os").attr("fsencode")(path);
    return std::string(PYBIND11_BYTES_AS_STRING(bytes.ptr()), PYBIND11_BYTES_SIZE(bytes.ptr()));
}

// A pattern checked and read as vantu-find reads it; one shorter than k + 2
// letters is searched, with a warning.
PreparedPattern_s preparedPattern(std::string const & name, std::string const & letters, uint16_t k,
                                  uint64_t maxReadings)
{
    PreparedPattern_s pattern;
    // The programs' default memory budget: a pattern whose alignment would pass it is refused.
    static uint64_t const budget = defaultMemoryBudget();
    preparePattern(pattern, name, letters.data(), letters.size(), std::string(),
                   PatternLimits_s{k, maxReadings, false, budget});
    if (pattern.shorterThanSeeds)
    {
        std::string const text = shortPatternMessage(name, letters.size(), k) + SHORT_PATTERN_COST;
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0)
            throw py::error_already_set();
    }
    return pattern;
}

// ---------------------------------------------------------------- the index

class PyIndex
{
public:
    explicit PyIndex(py::handle path)
    {
        std::string const base = pathText(path);
        {
            py::gil_scoped_release released;
            index_ = std::make_shared<OpenedIndex>(base);
        }
        names_ = recordNames(index_->records());
    }

    // The index, or ValueError once closed; shared, so that a search under way keeps it.
    std::shared_ptr<OpenedIndex const> opened() const
    {
        std::shared_ptr<OpenedIndex const> index = std::atomic_load(&index_);
        if (!index)
            throw InputError("the index is closed");
        return index;
    }

    void close() { std::atomic_store(&index_, std::shared_ptr<OpenedIndex const>()); }
    bool closed() const { return !std::atomic_load(&index_); }

    py::list records() const { return recordsOf(opened()->records()); }
    std::vector<py::object> const & names() const { return names_; }
    py::object base() const { return nameText(opened()->base()); }

    py::list find(py::handle pattern, int k, std::string const & strand, bool all, size_t maxHits,
                  uint64_t maxReadings, py::handle patternName) const
    {
        std::string const name = sequenceText(patternName, "name");
        std::shared_ptr<OpenedIndex const> const index = opened();
        FindSettings_s const settings = findSettings(editLimit(k), strand, all, maxHits);
        PreparedPattern_s const prepared =
            preparedPattern(name, sequenceText(pattern, "pattern"), settings.k, readingLimit(maxReadings));
        std::vector<Hit_s> hits;
        {
            py::gil_scoped_release released;
            index->findHits(hits, prepared, settings);
        }
        return hitsOf(hits, names_);
    }

    py::list pcr(std::string const & forward, std::string const & reverse, int k, uint64_t minSize, uint64_t maxSize,
                 uint64_t threePrime, size_t maxHits, uint64_t maxReadings, std::string const & name) const
    {
        std::shared_ptr<OpenedIndex const> const index = opened();
        if (minSize > maxSize)
            throw InputError("min_size must be at most max_size");
        PrimerPair_s pair{name, forward, reverse, minSize, maxSize};
        SiteSettings_s sites;
        sites.k = editLimit(k);
        sites.threePrime = threePrime;
        sites.maxHits = hitLimit(maxHits);
        sites.maxProductBytes = defaultMemoryBudget();
        checkPrimerPair(pair, sites, readingLimit(maxReadings));
        PairResult_s result;
        {
            py::gil_scoped_release released;
            index->findPairProducts(result, pair, sites);
        }
        py::list out;
        for (Product_s const & product : result.products)
            out.append(resultOf(resultTypes.product,
                                {names_[product.record], py::int_(product.start), py::int_(product.end),
                                 py::str(std::string(1, product.strand())), py::int_(product.length()),
                                 siteOf(product.left), siteOf(product.right)}));
        return out;
    }

private:
    std::shared_ptr<OpenedIndex const> index_;
    std::vector<py::object> names_;  // of the records, as Python strings
};

// The patterns of an iterable searched a batch at a time on threads, the
// GIL released, and handed back in input order as (name, hits). As in
// vantu-find, the next batch is read while the helpers search one, and the
// results of one are handed on while the helpers search the next; batches
// grow from 256 patterns to the batch size asked for, while a batch and its
// hits, as many bytes a pattern as the last batch searched took, fit half
// the memory budget.
class FoundPatterns
{
public:
    FoundPatterns(PyIndex const & index, py::iterable patterns, FindSettings_s settings, unsigned threads,
                  size_t batch, uint64_t maxReadings)
        : index_(index.opened()), names_(index.names()), patterns_(py::iter(patterns)), settings_(settings),
          threads_(threads == 0 ? usableProcessors() : threads), batch_(batch), maxReadings_(readingLimit(maxReadings)),
          nextBatch_(std::min<size_t>(batch, 256))
    {
        if (batch_ == 0)
            throw InputError("batch must be at least 1");
    }

    // Joins the helpers before the batch they search goes.
    ~FoundPatterns() { background_.stop(); }

    // The next pattern's results; a failure is raised once the results before it are handed on.
    py::tuple next()
    {
        while (!ready_ || at_ == ready_->handedOn())
        {
            if (ready_ && ready_->failure)
                std::rethrow_exception(std::exchange(ready_->failure, nullptr));
            if (!advance())
                throw py::stop_iteration();
        }
        py::tuple result = py::make_tuple(nameText(ready_->prepared[at_].named.name), hitsOf(ready_->found[at_], names_));
        ++at_;
        return result;
    }

private:
    struct Batch_s
    {
        std::vector<PreparedPattern_s> prepared;
        std::vector<std::vector<Hit_s> > found;
        std::vector<std::exception_ptr> failures;
        std::atomic<size_t> firstFailed{SIZE_MAX};  // past a failure only the patterns before it still count
        std::exception_ptr failure;  // of the pattern after those handed on: searched, or read

        size_t handedOn() const { return std::min(prepared.size(), firstFailed.load()); }
    };

    // A (name, sequence) pair, or a sequence named pattern_N as vantu-find names an unnamed record.
    void add(Batch_s & batch, py::handle item)
    {
        std::string name, letters;
        if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item))
        {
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
        batch.prepared.push_back(preparedPattern(name, letters, settings_.k, maxReadings_));
    }

    // The next batch of the iterable, the GIL held; a pattern that cannot be
    // read ends it and fails after the results before it.
    std::unique_ptr<Batch_s> readBatch()
    {
        auto batch = std::make_unique<Batch_s>();
        if (exhausted_)
            return batch;
        try
        {
            // Small batches first, so that the helpers begin while the rest is read.
            size_t const size = nextBatch_;
            nextBatch_ = std::min(batch_, 2 * nextBatch_);
            while (batch->prepared.size() < size)
            {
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
        catch (...)
        {
            batch->failure = std::current_exception();
            exhausted_ = true;
        }
        return batch;
    }

    void searchAt(Batch_s & batch, size_t i) const
    {
        if (i > batch.firstFailed)
            return;
        try
        {
            index_->findHits(batch.found[i], batch.prepared[i], settings_);
        }
        catch (...)
        {
            batch.failures[i] = std::current_exception();
            for (size_t seen = batch.firstFailed; i < seen && !batch.firstFailed.compare_exchange_weak(seen, i);)
            {
            }
        }
    }

    // The helper threads begin the batch; the calling thread joins in at finishSearch.
    void startSearch(std::unique_ptr<Batch_s> batch)
    {
        searching_ = std::move(batch);
        Batch_s & searched = *searching_;
        searched.found.resize(searched.prepared.size());
        searched.failures.resize(searched.prepared.size());
        background_.start(searched.prepared.size(), threads_, [this, &searched](size_t i) { searchAt(searched, i); });
    }

    void finishSearch()
    {
        {
            py::gil_scoped_release released;
            background_.finish();
        }
        size_t const first = searching_->firstFailed;
        if (first < searching_->prepared.size())
            searching_->failure = searching_->failures[first];  // before any failure in reading
    }

    // Makes the batch being searched the one handed on, the next one read
    // and searched meanwhile; false when nothing is left.
    bool advance()
    {
        if (!searching_)
        {
            std::unique_ptr<Batch_s> first = readBatch();
            if (first->prepared.empty() && !first->failure)
                return false;
            startSearch(std::move(first));
        }
        std::unique_ptr<Batch_s> next = searching_->failure ? std::make_unique<Batch_s>() : readBatch();
        finishSearch();
        fitToBudget(*searching_);
        ready_ = std::move(searching_);
        at_ = 0;
        if (!next->prepared.empty() || next->failure)
            startSearch(std::move(next));
        return true;
    }

    void fitToBudget(Batch_s const & searched)
    {
        if (searched.prepared.empty())
            return;
        uint64_t bytes = 0;
        for (size_t i = 0; i < searched.prepared.size(); ++i)
            bytes += searched.prepared[i].named.letters.size() + hitBytes(searched.found[i]);
        uint64_t const perPattern = std::max<uint64_t>(1, bytes / searched.prepared.size());
        nextBatch_ = static_cast<size_t>(
            std::max<uint64_t>(1, std::min<uint64_t>(nextBatch_, defaultMemoryBudget() / 2 / perPattern)));
    }

    std::shared_ptr<OpenedIndex const> const index_;
    std::vector<py::object> const names_;
    py::iterator patterns_;
    FindSettings_s const settings_;
    unsigned const threads_;
    size_t const batch_;
    uint64_t const maxReadings_;
    size_t nextBatch_;
    uint64_t read_ = 0;
    bool exhausted_ = false;
    std::unique_ptr<Batch_s> ready_;      // being handed on
    size_t at_ = 0;                       // its next pattern
    std::unique_ptr<Batch_s> searching_;  // by the helpers, meanwhile
    BackgroundFor background_;
};

py::list buildIndexFrom(py::handle fastaPath, py::handle basePath, py::object memory,
                                     unsigned threads, std::vector<std::string> const & circular,
                                     py::object shardSize, unsigned sampleEvery)
{
    IndexRequest_s request;
    request.source = pathText(fastaPath);
    request.base = pathText(basePath);
    request.settings.memoryBytes = usableMemory() / 4 * 3;
    request.settings.threads = threads == 0 ? usableProcessors() : threads;
    request.settings.sampleEvery = sampleEvery;
    request.circular = circular;
    auto const size = [](py::object value, char const * what) {
        if (py::isinstance<py::int_>(value))
        {
            long long const bytes = value.cast<long long>();
            if (bytes <= 0)
                throw InputError(std::string(what) + " must be positive");
            return static_cast<uint64_t>(bytes);
        }
        uint64_t bytes = 0;
        std::string const text = py::str(value);
        if (!parseSize(text.c_str(), bytes) || bytes == 0)
            throw InputError(std::string(what) + " takes a number of bytes or a size such as 8G or 512M, not '" + text + "'");
        return bytes;
    };
    if (!memory.is_none())
        request.settings.memoryBytes = size(memory, "memory");
    if (!shardSize.is_none())
        request.shardSize = size(shardSize, "shard_size");
    if (!isSampleRate(sampleEvery))
        throw InputError("sample_every takes a whole number from 1 to " + std::to_string(DEFAULT_SAMPLE_EVERY));
    BuiltIndex_s built;
    {
        py::gil_scoped_release released;
        built = buildIndex(request);
    }
    return recordsOf(built.records);
}

// Raises the failure's message, bytes that are no UTF-8 (a name from a file) replaced.
void raise(PyObject * type, char const * message)
{
    PyObject * const text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
    if (text != nullptr)
    {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
}

}  // namespace

PYBIND11_MODULE(vantu, m)
{
    m.doc() = "Every approximate occurrence of DNA patterns in an indexed genome: vantu's search from Python.";
    m.attr("__version__") = VANTU_VERSION;
    // Python keeps its own SIGINT (KeyboardInterrupt): a failed build removes its files as it unwinds.
    leaveSignalsToHost();

    static py::exception<DamagedIndexFailure> damaged(m, "DamagedIndexError", PyExc_OSError);
    py::register_exception_translator([](std::exception_ptr failure) {
        try
        {
            if (failure)
                std::rethrow_exception(failure);
        }
        catch (DamagedIndexFailure const & error)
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

    resultTypes.record = PyStructSequence_NewType(&RECORD_DESC);
    resultTypes.hit = PyStructSequence_NewType(&HIT_DESC);
    resultTypes.site = PyStructSequence_NewType(&SITE_DESC);
    resultTypes.product = PyStructSequence_NewType(&PRODUCT_DESC);
    if (!resultTypes.record || !resultTypes.hit || !resultTypes.site || !resultTypes.product)
        throw py::error_already_set();
    m.attr("Record") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(resultTypes.record));
    m.attr("Hit") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(resultTypes.hit));
    m.attr("PrimerSite") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(resultTypes.site));
    m.attr("Product") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(resultTypes.product));

    py::class_<FoundPatterns>(m, "FoundPatterns", "The (name, hits) of find_many, in input order.")
        .def("__iter__", [](FoundPatterns & self) -> FoundPatterns & { return self; })
        .def("__next__", &FoundPatterns::next);

    py::class_<PyIndex>(m, "Index", "An index written by vantu-index (or build_index), one or sharded, held open.")
        .def(py::init<py::handle>(), py::arg("base"))
        .def_property_readonly("records", &PyIndex::records)
        .def_property_readonly("base", &PyIndex::base)
        .def_property_readonly("closed", &PyIndex::closed)
        .def("close", &PyIndex::close)
        .def("__enter__", [](PyIndex & self) -> PyIndex & { return self; })
        .def("__exit__", [](PyIndex & self, py::args) { self.close(); })
        .def("find", &PyIndex::find, py::arg("pattern"), py::arg("k") = 3, py::arg("strand") = "both",
             py::arg("all") = false, py::arg("max_hits") = 1000000, py::arg("max_readings") = 256,
             py::arg("name") = "pattern")
        .def(
            "find_many",
            [](PyIndex const & self, py::iterable patterns, int k, unsigned threads, std::string const & strand,
               bool all, size_t batch, size_t maxHits, uint64_t maxReadings) {
                return std::make_unique<FoundPatterns>(self, patterns, findSettings(editLimit(k), strand, all, maxHits),
                                                       threads, batch, maxReadings);
            },
            py::arg("patterns"), py::arg("k") = 3, py::arg("threads") = 0, py::arg("strand") = "both",
            py::arg("all") = false, py::arg("batch") = 4096, py::arg("max_hits") = 1000000,
            py::arg("max_readings") = 256)
        .def("pcr", &PyIndex::pcr, py::arg("forward"), py::arg("reverse"), py::arg("k") = 2, py::arg("min_size") = 50,
             py::arg("max_size") = 3000, py::arg("three_prime") = 0, py::arg("max_hits") = 1000000,
             py::arg("max_readings") = 256, py::arg("name") = "pair");

    m.def("build_index", &buildIndexFrom, py::arg("fasta"), py::arg("base"), py::arg("memory") = py::none(),
          py::arg("threads") = 0, py::arg("circular") = std::vector<std::string>(), py::arg("shard_size") = py::none(),
          py::arg("sample_every") = DEFAULT_SAMPLE_EVERY,
          "Indexes every record of a FASTA or FASTQ file (plain or gzip) under base, as vantu-index does.");
}
