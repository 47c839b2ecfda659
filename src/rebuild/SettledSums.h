// The write-off state of receipt lines (sub-step 2-4), decided from running
// figures of the settled documents instead of a join per line.
//
// A line's state compares its TL017 with the write-off sum
//   SELECT SUM(LC015) FROM $$ACRTL JOIN $$ACRLC ON LC003=TL005 AND LC004=TL006
//   WHERE LC003=<TL005> AND LC004=<TL006>
// which counts every write-off row of the settled document once per receipt
// line that names the document. Run for every line, that join visits
// (write-off rows) x (receipt lines) of the document: documents named by many
// lines (the empty key of bank and cash lines, a popular invoice) make the step
// grow with the cube of the company.
//
// Contract:
// - SettledFigure holds what the sum is made of: the receipt lines naming the
//   document, and the count, sum and magnitude of its write-off rows' LC015.
//   The exact sum is lines x total; the engine adds its terms in floating point,
//   in an order and with an algorithm (plain or compensated) of its own, so its
//   result differs from the exact sum by at most a bound that holds for every
//   order and algorithm: (terms + 1) x unit roundoff x the terms' magnitude,
//   taken here four times over to cover the figure's own rounding.
// - StateAgainst decides the state at both ends of that interval. The state is
//   monotonic in the sum (CompareFloat is monotonic), so when both ends agree,
//   every sum the engine can return gives that state; when they do not (the
//   line is within rounding of the threshold), it answers Undecided and the
//   caller runs the statement itself. No state can differ from the statement's.
// - SettledSums keeps the figures of at most `capacity` documents, the least
//   recently used going first, and loads a missing one through the loader. Keys
//   compare as the database compares them: trailing blanks do not count, nor,
//   under a case-insensitive collation (CompareWithoutCase), the case. Every
//   write-off row the step writes must be reported with Written, with its LC015
//   as the database stores it and a read gives it back (StoredNumbers.h), so a
//   figure held stays the figure the tables give; a row whose stored value
//   cannot be told leaves the figure unknown, and its lines are decided by the
//   statement itself.
// - The engine may give the sum back with fewer digits than a double holds
//   (readDigits): the state is then decided at both ends of the interval as
//   read, and a loaded figure, read the same way, widens the interval by that
//   reading's error.
// - Figures can be loaded in blocks (LoadInBlocks): at a document not held, the
//   figures of the documents the next lines name are loaded with it in one
//   statement. A loaded figure is the tables' figure whenever it is loaded, so
//   loading it early changes nothing while Written keeps it current.
// - Figures can also be held for the rest of the step, read row by row from
//   the tables in one pass (HoldWriteOff), for the documents that cost most to
//   load one at a time; they are never dropped and take precedence. With
//   HoldInOnePassWhenItPays, SettledSums decides when: once the loads are seen
//   to read many pages each (or at the first figure asked for, when asked to
//   hold them at once).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kvl {

struct SettledFigure {
  int64_t lines = 0;          // receipt lines that name the document
  int64_t rows = 0;           // its write-off rows with an LC015
  long double total = 0;      // the sum of their LC015
  long double magnitude = 0;  // the sum of their |LC015|, rounded up
  bool known = true;          // false once a row of unknown stored value was written
  // A write-off row of the document written since the figure was loaded, with
  // its LC015 as stored (none when that cannot be told).
  void Add(std::optional<double> amount);
};

enum class WriteOffState {
  Open,       // "2": TL017 exceeds what the document's write-offs cover
  Covered,    // "3"
  Undecided,  // within rounding of the threshold: run the statement
};

// The state of a line whose TL017 is `lineAmount` against the sum the figure
// stands for (an empty sum reads as 0), the sum read with `readDigits`
// significant digits (0: the whole double).
WriteOffState StateAgainst(double lineAmount, const SettledFigure& figure, int readDigits = 0);

class SettledSums {
 public:
  using Loader =
      std::function<SettledFigure(const std::string& docType, const std::string& docNumber)>;
  using Document = std::pair<std::string, std::string>;  // type, number
  // The figures of the documents, in their order.
  using BlockLoader = std::function<std::vector<SettledFigure>(const std::vector<Document>&)>;
  // `document` first, then the documents the next lines will ask for; at most
  // `count` in all.
  using DocumentsAhead =
      std::function<std::vector<Document>(const Document& document, size_t count)>;
  // A pass over the tables that reports its rows with HoldWriteOff.
  using OnePass = std::function<void(SettledSums&)>;
  // The pages the engine has read so far.
  using PagesRead = std::function<int64_t()>;

  explicit SettledSums(Loader loader, size_t capacity = 4096);

  // Keys compare without regard to the case of letters from now on.
  void CompareWithoutCase(bool withoutCase) { withoutCase_ = withoutCase; }
  // Loads the figures of up to `count` documents at a time.
  void LoadInBlocks(BlockLoader loader, DocumentsAhead ahead, size_t count);
  // Holds the figures of the documents most lines settle through `pass` when
  // the loads read `pagesRead` many pages each, or at once.
  void HoldInOnePassWhenItPays(OnePass pass, PagesRead pagesRead, bool atOnce);

  // Drops every figure held: the next ones are loaded again.
  void Forget();
  // The figure of the document, loaded when not held.
  const SettledFigure& Of(const std::string& docType, const std::string& docNumber);
  // A write-off row of the document with this LC015, as stored, has been
  // written; none when the stored value cannot be told.
  void Written(const std::string& docType, const std::string& docNumber,
               std::optional<double> amount);

  // One row of a pass over the tables: a write-off row of a document named by
  // `lines` receipt lines, with its LC015 (none when null). The document's
  // figure is held from its first row on; the pass must give every write-off
  // row of each document it names, and only between two lines of the step.
  void HoldWriteOff(const std::string& docType, const std::string& docNumber, int64_t lines,
                    std::optional<double> amount);

  size_t Held() const { return figures_.size(); }
  size_t HeldForTheStep() const { return kept_.size(); }
  int64_t Loads() const { return loads_; }
  bool HeldInOnePass() const { return heldInOnePass_; }

 private:
  using Entry = std::pair<std::string, SettledFigure>;
  std::string KeyOf(const std::string& docType, const std::string& docNumber) const;
  void Remember(const std::string& key, const SettledFigure& figure);
  void Load(const std::string& docType, const std::string& docNumber);

  Loader loader_;
  size_t capacity_;
  bool withoutCase_ = false;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> figures_;
  std::unordered_map<std::string, SettledFigure> kept_;  // held for the step
  int64_t loads_ = 0;
  BlockLoader blockLoader_;
  DocumentsAhead ahead_;
  size_t blockCount_ = 1;
  OnePass onePass_;
  PagesRead pagesRead_;
  bool holdAtOnce_ = false;
  bool heldInOnePass_ = false;
  int64_t pagesReadByLoads_ = 0;
};

}  // namespace kvl
