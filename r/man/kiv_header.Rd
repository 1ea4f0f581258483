\name{kiv_header}
\alias{kiv_header}
\alias{kiv_items}
\alias{kiv_segments}
\alias{kiv_overtimes}
\alias{kiv_module}
\title{What a recording tells of itself}
\description{
The header record, the item names, the segments and the overtime entries of a recording; and the
module that serves the package.
}
\usage{
kiv_header(path, module = NULL)
kiv_items(path, module = NULL)
kiv_segments(path, errors = c("raise", "keep"), module = NULL)
kiv_overtimes(path, errors = c("raise", "keep"), module = NULL)
kiv_module(module = NULL)
}
\arguments{
  \item{path}{The file name.}
  \item{errors}{\code{"raise"}: an entry that cannot be read is an error. \code{"keep"}: the
    entries before it, with a warning of class \code{kivfile_damaged_warning}.}
  \item{module}{As for \code{\link{kiv_read}}.}
}
\value{
\code{kiv_header}: a named list (\code{eyedat_file_name}, \code{version}, \code{system_type},
\code{monocular_or_binocular}, \code{eyd_or_ehd}, \code{update_rate}, \code{distance_units},
\code{angle_units}, \code{user_description}, \code{creation_time}, \code{number_of_segments},
\code{number_of_overtimes}), texts as character and numbers as integer.

\code{kiv_items}: the item names, a character vector.

\code{kiv_segments}: a table with \code{segment}, \code{number_data_records},
\code{start_time}, \code{stop_time}, \code{start_video_annotation_count} and
\code{start_video_annotation_count_right_eye}.

\code{kiv_overtimes}: a table with \code{overtime_no}, \code{overtime_count}, \code{segment},
\code{video_field_count} and \code{file_field_count}.

\code{kiv_module}: \code{"registered server"}, or the path of the module loaded.
}
\examples{
\dontrun{
kiv_header("zaltor_monocular.eyd")$update_rate
kiv_segments("zaltor_monocular.eyd")
}
}
