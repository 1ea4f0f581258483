\name{kiv_read}
\alias{kiv_read}
\title{Read the samples of a recording}
\description{
Reads the records of a window of a recording into a table with one column per item, in the type
the records hold it, and the column \code{recording_time}.
}
\usage{
kiv_read(path, segment = NULL, from_ms = NULL, to_ms = NULL,
         time_format = c("old", "new"), rate = NULL, lost = c("drop", "na"),
         invalid = c("keep", "na"), columns = NULL, errors = c("raise", "keep"),
         module = NULL)
}
\arguments{
  \item{path}{The file name.}
  \item{segment}{A segment number (from 1), or \code{NULL} for every segment in turn.}
  \item{from_ms, to_ms}{The window in milliseconds from each segment's start: a record whose time
    \eqn{t} in seconds from its segment's start satisfies \eqn{from/1000 \le t < to/1000}, where
    \eqn{t = (n - 1) / rate} for the record's video field (or record number) \eqn{n}.
    \code{NULL}: from the first record, or to the last. A window that ends before it starts is a
    usage error.}
  \item{time_format}{\code{"old"} or \code{"new"}: how the library gives its time items.}
  \item{rate}{The exact record rate in hertz, or \code{NULL} for the file's own.}
  \item{lost}{\code{"drop"}: the records as stored. \code{"na"}: the rate grid, a row for every
    video field (a Vistrel file: frame) from a segment's first record read to its last, the lost
    ones \code{NA} but for their segment, field and time items; the column \code{lost} marks
    them.}
  \item{invalid}{\code{"keep"}, or \code{"na"}: an eye's gaze and pupil items \code{NA} where its
    pupil recognition is false.}
  \item{columns}{Column names to return, in that order, or \code{NULL} for all.}
  \item{errors}{\code{"raise"}: a record that cannot be read is an error. \code{"keep"}: the rows
    before it, with a warning of class \code{kivfile_damaged_warning}.}
  \item{module}{The path of the module to load, or \code{NULL}: the registered server, else the
    module installed with the package.}
}
\value{
A tibble when the tibble package is installed, else a data.frame. The columns are named by the
item names (a name given before gets \code{.1}, \code{.2}, ...) followed by
\code{recording_time} (double, seconds on the recording's clock) and, with \code{lost = "na"},
\code{lost} (logical). Item types: 8-, 16- and 32-bit integers as integer (a 32-bit column
holding -2147483648, which R reserves for \code{NA}, as double), unsigned 32-bit integers and
floating point as double, booleans as logical, texts as character.
}
\seealso{\code{\link{kiv_events}}, \code{\link{kiv_header}}, \code{\link{kivfile_error}}}
\examples{
\dontrun{
s <- kiv_read("mirvex_binocular.eyd", segment = 1, from_ms = 0, to_ms = 1000)
summary(s$left_pupil_diam)
g <- kiv_read("mirvex_binocular.eyd", lost = "na", invalid = "na")
sum(g$lost)
}
}
