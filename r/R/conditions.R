# The conditions the package signals. A failure of the client layer arrives from the glue as a
# list with its context (the file, the interface method, the segment and record, the HRESULT and
# the library's reason) and becomes an R condition carrying the same fields.

failure_condition <- function(failure, call = NULL, base = "error") {
  fields <- failure[c("path", "operation", "segment", "record", "overtime", "hresult", "reason")]
  classes <- unique(c(failure$class, "kivfile_error"))
  structure(
    class = c(classes, base, "condition"),
    c(list(message = failure$message, call = call), fields)
  )
}

# A usage error: an argument that no file can satisfy, raised before anything is read.
usage_error <- function(path, operation, reason, call = NULL) {
  known <- !is.null(path) && !is.na(path)
  # Named by the file as the client layer names its usage failures; by the function before a
  # file is known.
  failure <- list(
    class = "kivfile_usage", message = paste0(if (known) path else operation, ": ", reason),
    path = if (known) path else NA_character_, operation = operation,
    segment = NA_integer_, record = NA_real_, overtime = NA_integer_, hresult = NA_real_, reason = reason
  )
  stop(failure_condition(failure, call))
}

# What the glue returned: its value, or the failure raised as an error. Damage met with
# errors = "keep" becomes one warning of class kivfile_damaged_warning each, carrying the same
# fields as the error would; the value holds what was read before it.
result_of <- function(result, call = NULL) {
  if (!is.null(result$failure)) stop(failure_condition(result$failure, call))
  for (damage in result$damage) {
    condition <- failure_condition(damage, call, base = "warning")
    class(condition) <- c("kivfile_damaged_warning", "warning", "condition")
    condition$message <- paste0(damage$message, "; the rows before it are returned")
    warning(condition)
  }
  result$value
}
