\name{kivfile-package}
\alias{kivfile-package}
\alias{kivfile}
\docType{package}
\title{Read eye-tracker recordings into data frames}
\description{
Reads recordings through the KIVFileLib2 file object, by the same window rule, time base, rate
grid and events as the command \code{kivfile}, the Python package and \code{kivread}:
\code{\link{kiv_read}} for the samples, \code{\link{kiv_events}} for the events,
\code{\link{kiv_header}}, \code{\link{kiv_items}}, \code{\link{kiv_segments}} and
\code{\link{kiv_overtimes}} for what a file tells of itself. Errors are conditions of class
\code{\link{kivfile_error}}.
}
