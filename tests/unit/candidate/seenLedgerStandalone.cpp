// Linked with the candidate log's object module and SeqAn only: it builds
// when the module needs nothing else of the program, and runs its operations.
#include "candidate/seenLedger.h"

int main()
{
    seqan::String<seqan::Dna> text = "ACGTACGT";
    TIndex index(text);
    TIndexIt root(index);
    candidate::Candidate_s const c = candidate::makeCandidate(root, 6);
    seenLedger::CadidateLogger_s log;
    unsigned char mask = 0;
    bool ok = !seenLedger::contains(mask, log, c) && mask == 6;
    ok = ok && !seenLedger::add(log, c) && !seenLedger::update(log, c, 1);
    seenLedger::clear(log);
    ok = ok && !seenLedger::contains(mask, log, c) && mask == 6;
    return ok ? 0 : 1;
}
