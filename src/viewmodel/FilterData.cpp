/*
 * Holds the search text and the filter modes, each under its own mutex, and derives from the modes
 * whether a filter is active. A setter that changes something emits its own signal, which is
 * forwarded to filterValuesChanged and from there to the slot that recomputes activeFilter.
 * Loading from JSON goes through the same setters, so listeners and the flag follow.
 */
#include "viewmodel/FilterData.h"

#include <QDebug>
#include <QJsonObject>
#include <QMutexLocker>

namespace {
// Stores `value` under `mutex` if it differs; the caller emits after the lock is gone.
template <typename T>
bool storeIfChanged(QMutex& mutex, T& field, const T& value)
{
    // The lock must end before the signal goes out: onFilterValuesChanged() reads the modes again
    // through the locking getters, and a QMutex is not recursive by default.
    QMutexLocker lock(&mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

template <typename T>
T readLocked(QMutex& mutex, const T& field)
{
    QMutexLocker lock(&mutex);
    // The copy is made while the lock is still held.
    return field;
}

// A mode read from a file: unknown numbers fall back to All rather than hiding every device.
template <typename Enum>
Enum modeFromJson(const QJsonObject& in, const char* key, int last)
{
    // A missing or non-numeric member reads as 0. The upper bound is inclusive: last itself is a
    // valid mode.
    const int value = in.value(QLatin1String(key)).toInt(0);
    if (value < 0 || value > last) {
        qWarning() << "invalid filter mode" << key << value;
        return static_cast<Enum>(0);
    }
    return static_cast<Enum>(value);
}
}

FilterData::FilterData(QObject* parent)
    : QObject(parent)
{
    // Runs before the connections exist, so construction triggers no recomputation.
    reset();
    connect(this, &FilterData::searchChanged, this, &FilterData::filterValuesChanged);
    connect(this, &FilterData::keyFilterModeChanged, this, &FilterData::filterValuesChanged);
    connect(this, &FilterData::whitelistedFilterModeChanged, this, &FilterData::filterValuesChanged);
    connect(this, &FilterData::transmissionFilterModeChanged, this, &FilterData::filterValuesChanged);
    // Connected first, so on the same thread activeFilter is already up to date when listeners
    // added later receive filterValuesChanged.
    connect(this, &FilterData::filterValuesChanged, this, &FilterData::onFilterValuesChanged);
}

QString FilterData::search() const
{
    return readLocked(m_searchMutex, m_search);
}

void FilterData::setSearch(const QString& search)
{
    if (storeIfChanged(m_searchMutex, m_search, search))
        emit searchChanged();
}

TaveloEnums::KeyFilterMode FilterData::keyFilterMode() const
{
    return readLocked(m_keyFilterModeMutex, m_keyFilterMode);
}

void FilterData::setKeyFilterMode(TaveloEnums::KeyFilterMode mode)
{
    if (storeIfChanged(m_keyFilterModeMutex, m_keyFilterMode, mode))
        emit keyFilterModeChanged();
}

TaveloEnums::WhitelistedFilterMode FilterData::whitelistedFilterMode() const
{
    return readLocked(m_whitelistedFilterModeMutex, m_whitelistedFilterMode);
}

void FilterData::setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterMode mode)
{
    if (storeIfChanged(m_whitelistedFilterModeMutex, m_whitelistedFilterMode, mode))
        emit whitelistedFilterModeChanged();
}

TaveloEnums::TransmissionFilterMode FilterData::transmissionFilterMode() const
{
    return readLocked(m_transmissionFilterModeMutex, m_transmissionFilterMode);
}

void FilterData::setTransmissionFilterMode(TaveloEnums::TransmissionFilterMode mode)
{
    if (storeIfChanged(m_transmissionFilterModeMutex, m_transmissionFilterMode, mode))
        emit transmissionFilterModeChanged();
}

bool FilterData::activeFilter() const
{
    return readLocked(m_activeFilterMutex, m_activeFilter);
}

void FilterData::setActiveFilter(bool active)
{
    if (storeIfChanged(m_activeFilterMutex, m_activeFilter, active))
        emit activeFilterChanged();
}

bool FilterData::meterFiltersActive() const
{
    // The modes are read under separate locks, so a change on another thread can fall between the
    // two reads.
    return keyFilterMode() != TaveloEnums::KeyFilterModeAll
        || whitelistedFilterMode() != TaveloEnums::WhitelistedFilterModeAll;
}

bool FilterData::anyModeActive() const
{
    return meterFiltersActive() || transmissionFilterMode() != TaveloEnums::TransmissionFilterModeAll;
}

void FilterData::reset()
{
    // Each mode that really changes sends its own signals, so listeners can see up to three
    // updates and the steps in between.
    setKeyFilterMode(TaveloEnums::KeyFilterModeAll);
    setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeAll);
    setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterModeAll);
    // Still needed when all modes were at All already but the flag had been set through its
    // property.
    setActiveFilter(false);
}

void FilterData::onFilterValuesChanged()
{
    // A search text alone leaves the flag false: with "abc" as the search and all modes at All,
    // anyModeActive() is false. A value set by hand is overwritten here.
    setActiveFilter(anyModeActive());
}

// The active flag is not stored, since loading the modes derives it again. The member names must
// match those in deserialize(); a renamed one would be read as missing and fall back to All.
void FilterData::serialize(QJsonObject& out)
{
    logSerializing("serializing filter");
    out.insert(QStringLiteral("search"), search());
    out.insert(QStringLiteral("keyFilterMode"), static_cast<int>(keyFilterMode()));
    out.insert(QStringLiteral("whiteListFilterMode"), static_cast<int>(whitelistedFilterMode()));
    out.insert(QStringLiteral("transmissionFilterMode"), static_cast<int>(transmissionFilterMode()));
}

void FilterData::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing filter";
    // A missing search member gives an empty text and so clears the current search.
    setSearch(in.value(QStringLiteral("search")).toString());
    setKeyFilterMode(modeFromJson<TaveloEnums::KeyFilterMode>(
        in, "keyFilterMode", TaveloEnums::KeyFilterModeEncryptedWithInValidKey));
    setWhitelistedFilterMode(modeFromJson<TaveloEnums::WhitelistedFilterMode>(
        in, "whiteListFilterMode", TaveloEnums::WhitelistedFilterModeFalse));
    setTransmissionFilterMode(modeFromJson<TaveloEnums::TransmissionFilterMode>(
        in, "transmissionFilterMode", TaveloEnums::TransmissionFilterModeCaT));
}
