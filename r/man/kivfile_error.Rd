\name{kivfile_error}
\alias{kivfile_error}
\alias{kivfile_not_found}
\alias{kivfile_damaged}
\alias{kivfile_usage}
\alias{kivfile_is_folder}
\alias{kivfile_not_permitted}
\alias{kivfile_damaged_warning}
\title{The conditions of the kivfile package}
\description{
A failed read is an error of class \code{kivfile_error}, and of a subclass where one applies:
\code{kivfile_not_found} (no file at the path), \code{kivfile_is_folder} (the path names a
folder), \code{kivfile_not_permitted} (the file may not be read), \code{kivfile_damaged} (the
file opened, but a segment, an overtime entry or a record cannot be read) or
\code{kivfile_usage} (an argument that no file can satisfy: a window that ends before it
starts, a segment the file lacks, an unknown column). A file that the library refuses to open
is a \code{kivfile_error} of no subclass.

With \code{errors = "keep"} the damage that ends a read is a warning of class
\code{kivfile_damaged_warning} instead, and the rows before it are returned.
}
\details{
The condition carries \code{path}, \code{operation} (the method of the file object that
failed, such as \code{"ReadDataRecord"}), \code{segment}, \code{record} (the video field, or the
record number of a Vistrel file), \code{overtime}, \code{hresult} (a double) and \code{reason}
(the library's text), \code{NA} where they do not apply.
}
\examples{
\dontrun{
tryCatch(kiv_read("missing.eyd"), kivfile_not_found = function(e) e$path)
withCallingHandlers(kiv_read("damaged.dat", errors = "keep"),
                    kivfile_damaged_warning = function(w) message(w$segment, ":", w$record))
}
}
