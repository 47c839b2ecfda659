// Running figures of settled documents for the write-off state; see SettledSums.h.
#include "rebuild/SettledSums.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "config/ConditionHelpers.h"
#include "data/StoredNumbers.h"

namespace kvl {

namespace {

// Unit roundoff of a double.
constexpr long double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

std::string WithoutTrailingBlanks(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Loading a figure reads its document's write-off rows where they are stored.
// When the write-off table is larger than the engine's page cache, those reads
// miss the cache: each row of a document settled by many lines costs a page
// read, and the pages are read again for the next document. Once the loads are
// seen to read many pages each, the figures of the documents most lines settle
// are read in one pass over the table in the order it is stored instead.
constexpr int64_t kLoadsBeforeJudging = 256;
constexpr int64_t kPagesPerLoadForOnePass = 8;

bool StateIsOpen(double lineAmount, double settled) {
  return CompareFloat(lineAmount - settled, 0) > 0;
}

}  // namespace

void SettledFigure::Add(std::optional<double> amount) {
  ++rows;
  if (!amount) {
    known = false;
    return;
  }
  total += *amount;
  magnitude += std::fabs(*amount);
}

WriteOffState StateAgainst(double lineAmount, const SettledFigure& figure, int readDigits) {
  if (!figure.known) return WriteOffState::Undecided;
  // An empty join sums to null, read as 0.
  if (figure.lines == 0 || figure.rows == 0) {
    return StateIsOpen(lineAmount, 0) ? WriteOffState::Open : WriteOffState::Covered;
  }
  const long double lines = static_cast<long double>(figure.lines);
  const long double terms = lines * static_cast<long double>(figure.rows);
  // Adding n terms one after another is off by at most n*u/(1 - n*u) times
  // their magnitude (u the unit roundoff); with n*u up to 1e-3 that is within
  // 1.001 n*u, which the factor below covers. Documents named by hundreds of
  // thousands of lines (the empty key of bank and cash lines) stay within it.
  if (terms * kUnitRoundoff > 1e-3L) return WriteOffState::Undecided;
  const long double exact = lines * figure.total;
  long double bound = 4 * (terms + static_cast<long double>(figure.rows) + 2) * kUnitRoundoff *
                      lines * figure.magnitude;
  // A loaded total and magnitude were read with readDigits digits each.
  if (readDigits > 0) bound += 2 * lines * figure.magnitude * std::pow(10.0L, 1 - readDigits);
  if (!std::isfinite(exact) || !std::isfinite(bound)) return WriteOffState::Undecided;
  const double lowest = std::nextafter(static_cast<double>(exact - bound), -HUGE_VAL);
  const double highest = std::nextafter(static_cast<double>(exact + bound), HUGE_VAL);
  if (!std::isfinite(lowest) || !std::isfinite(highest)) return WriteOffState::Undecided;
  // Reading is monotonic: the sums as read lie between the ends as read.
  const std::optional<double> lowestRead = AsRead(readDigits, lowest);
  const std::optional<double> highestRead = AsRead(readDigits, highest);
  if (!lowestRead || !highestRead) return WriteOffState::Undecided;
  const bool openAtLowest = StateIsOpen(lineAmount, *lowestRead);
  if (openAtLowest != StateIsOpen(lineAmount, *highestRead)) return WriteOffState::Undecided;
  return openAtLowest ? WriteOffState::Open : WriteOffState::Covered;
}

SettledSums::SettledSums(Loader loader, size_t capacity)
    : loader_(std::move(loader)), capacity_(capacity == 0 ? 1 : capacity) {}

std::string SettledSums::KeyOf(const std::string& docType, const std::string& docNumber) const {
  std::string key = WithoutTrailingBlanks(docType) + '\x1f' + WithoutTrailingBlanks(docNumber);
  if (withoutCase_) {
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

void SettledSums::LoadInBlocks(BlockLoader loader, DocumentsAhead ahead, size_t count) {
  blockLoader_ = std::move(loader);
  ahead_ = std::move(ahead);
  blockCount_ = count == 0 ? 1 : count;
}

void SettledSums::HoldInOnePassWhenItPays(OnePass pass, PagesRead pagesRead, bool atOnce) {
  onePass_ = std::move(pass);
  pagesRead_ = std::move(pagesRead);
  holdAtOnce_ = atOnce;
}

void SettledSums::Remember(const std::string& key, const SettledFigure& figure) {
  if (figures_.size() >= capacity_) {
    figures_.erase(recent_.back().first);
    recent_.pop_back();
  }
  recent_.emplace_front(key, figure);
  figures_.emplace(key, recent_.begin());
}

void SettledSums::Load(const std::string& docType, const std::string& docNumber) {
  const int64_t pagesBefore = pagesRead_ ? pagesRead_() : 0;
  if (!blockLoader_) {
    Remember(KeyOf(docType, docNumber), loader_(docType, docNumber));
    ++loads_;
  } else {
    // The documents ahead that are not held, loaded with this one; it goes in
    // last, as the most recently used.
    std::vector<Document> documents{{docType, docNumber}};
    std::vector<std::string> keys{KeyOf(docType, docNumber)};
    std::unordered_set<std::string> chosen{keys.front()};
    for (Document& document : ahead_({docType, docNumber}, blockCount_)) {
      if (documents.size() >= blockCount_) break;
      std::string key = KeyOf(document.first, document.second);
      if (!chosen.insert(key).second) continue;
      if (const auto found = figures_.find(key); found != figures_.end()) {
        // Needed by the lines ahead: kept from being dropped before them.
        recent_.splice(recent_.begin(), recent_, found->second);
        continue;
      }
      if (kept_.count(key) != 0) continue;
      documents.push_back(std::move(document));
      keys.push_back(std::move(key));
    }
    const std::vector<SettledFigure> figures = blockLoader_(documents);
    for (size_t i = documents.size(); i-- > 0;) Remember(keys[i], figures.at(i));
    loads_ += static_cast<int64_t>(documents.size());
  }
  if (pagesRead_) pagesReadByLoads_ += pagesRead_() - pagesBefore;
}

const SettledFigure& SettledSums::Of(const std::string& docType, const std::string& docNumber) {
  if (onePass_ && !heldInOnePass_ &&
      (holdAtOnce_ ||
       (loads_ >= kLoadsBeforeJudging && pagesReadByLoads_ >= kPagesPerLoadForOnePass * loads_))) {
    heldInOnePass_ = true;
    onePass_(*this);
  }
  const std::string key = KeyOf(docType, docNumber);
  if (const auto kept = kept_.find(key); kept != kept_.end()) return kept->second;
  if (const auto found = figures_.find(key); found != figures_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
  }
  Load(docType, docNumber);
  return recent_.front().second;
}

void SettledSums::Forget() {
  recent_.clear();
  figures_.clear();
  kept_.clear();
}

void SettledSums::Written(const std::string& docType, const std::string& docNumber,
                          std::optional<double> amount) {
  const std::string key = KeyOf(docType, docNumber);
  if (const auto kept = kept_.find(key); kept != kept_.end()) {
    kept->second.Add(amount);
    return;
  }
  const auto found = figures_.find(key);
  if (found != figures_.end()) found->second->second.Add(amount);
}

void SettledSums::HoldWriteOff(const std::string& docType, const std::string& docNumber,
                               int64_t lines, std::optional<double> amount) {
  const std::string key = KeyOf(docType, docNumber);
  auto kept = kept_.find(key);
  if (kept == kept_.end()) {
    // The pass reads the tables as they are now: a figure loaded before is the
    // same figure, and is dropped.
    if (const auto found = figures_.find(key); found != figures_.end()) {
      recent_.erase(found->second);
      figures_.erase(found);
    }
    kept = kept_.emplace(key, SettledFigure{}).first;
    kept->second.lines = lines;
  }
  if (amount) kept->second.Add(*amount);
}

}  // namespace kvl
