\name{kiv_events}
\alias{kiv_events}
\title{The events of a recording}
\description{
The events of a window of a recording in the order of their onsets: marks, changes of the
external data items, intervals of lost video fields, segment starts and ends, and the scene video
of a Vistrel file.
}
\usage{
kiv_events(path, segment = NULL, from_ms = NULL, to_ms = NULL,
           time_format = c("old", "new"), rate = NULL, errors = c("raise", "keep"),
           module = NULL)
}
\arguments{
  \item{path, segment, from_ms, to_ms, time_format, rate, errors, module}{As for
    \code{\link{kiv_read}}.}
}
\value{
A table (tibble or data.frame) with the columns \code{onset} and \code{duration} (seconds on the
recording's clock), \code{kind} (\code{"mark"}, \code{"xdat"}, \code{"lost"},
\code{"segment_start"}, \code{"segment_end"}, \code{"video"}), \code{value} (double; \code{NA}
for \code{"video"}), \code{text} (the scene video's path; \code{NA} for the other kinds),
\code{channel} (the item of a mark or external data change, else \code{NA}), \code{segment} and
\code{record} (the record's video field or number; for \code{"lost"} the record right after
the loss).
}
\examples{
\dontrun{
e <- kiv_events("zaltor_monocular.eyd")
e[e$kind == "lost", ]
}
}
