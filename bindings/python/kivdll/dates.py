"""Date numbers of the servers (days since 1899-12-30, local time) and
datetime values (naive, local time)."""

import datetime

_EPOCH = datetime.datetime(1899, 12, 30)
_DAY = 86400.0


def to_datetime(value):
    """A date number as a naive local datetime, rounded to the millisecond.
    Negative numbers count the days backwards and the fraction forwards, as
    the servers do (-1.25 is 29 December 1899, 06:00)."""
    days = int(value)  # towards zero
    fraction = abs(value - days)
    milliseconds = round(fraction * _DAY * 1000)
    return _EPOCH + datetime.timedelta(days=days, milliseconds=milliseconds)


def from_datetime(value):
    """A datetime (naive local time, or aware and then converted to local
    time) or a date number as a date number."""
    if isinstance(value, (int, float)):
        return float(value)
    if value.tzinfo is not None:
        value = value.astimezone().replace(tzinfo=None)
    days = (value.date() - _EPOCH.date()).days
    midnight = datetime.datetime.combine(value.date(), datetime.time())
    fraction = (value - midnight).total_seconds() / _DAY
    return days + fraction if days >= 0 else days - fraction
