# The checks of the arguments, each failing as a kivfile_usage error that names the argument,
# what it takes and what it got.

described <- function(value) {
  if (is.null(value)) return("NULL")
  if (length(value) == 1 && (is.numeric(value) || is.character(value) || is.logical(value))) {
    return(if (is.character(value)) paste0("\"", value, "\"") else format(value, digits = 17))
  }
  paste0("a ", class(value)[1], " of length ", length(value))
}

check_path <- function(path, operation) {
  if (!is.character(path) || length(path) != 1 || is.na(path) || !nzchar(path)) {
    usage_error(NA_character_, operation, paste0("path takes the file name, a single text, got ", described(path)))
  }
  enc2utf8(path.expand(path))
}

# A whole number from low to 2147483647, or NULL.
check_whole <- function(value, name, what, low, path, operation) {
  if (is.null(value)) return(NULL)
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && is.finite(value) &&
    value == floor(value) && value >= low && value <= .Machine$integer.max
  if (!ok) {
    usage_error(path, operation, paste0(name, " takes ", what, ", a whole number from ", low,
                                        " to 2147483647, got ", described(value)))
  }
  as.integer(value)
}

check_rate <- function(rate, path, operation) {
  if (is.null(rate)) return(NULL)
  if (!is.numeric(rate) || length(rate) != 1 || is.na(rate) || !is.finite(rate) || rate <= 0) {
    usage_error(path, operation, paste0("rate takes a record rate in hertz, a number above 0, got ", described(rate)))
  }
  as.double(rate)
}

# One of the choices; the first when the argument is left at its default.
check_choice <- function(value, choices, name, path, operation) {
  if (identical(value, choices)) return(choices[1])
  if (is.character(value) && length(value) == 1 && !is.na(value) && value %in% choices) return(value)
  usage_error(path, operation, paste0(name, " takes ", paste0("\"", choices, "\"", collapse = " or "),
                                      ", got ", described(value)))
}

check_module <- function(module, path, operation) {
  if (is.null(module)) return(NULL)
  if (!is.character(module) || length(module) != 1 || is.na(module) || !nzchar(module)) {
    usage_error(path, operation, paste0("module takes the path of the module, got ", described(module)))
  }
  enc2utf8(path.expand(module))
}

# The request the glue reads, from the arguments every reading function shares.
read_request <- function(path, operation, segment = NULL, from_ms = NULL, to_ms = NULL,
                         time_format = c("old", "new"), rate = NULL, lost = c("drop", "na"),
                         invalid = c("keep", "na"), errors = c("raise", "keep"), module = NULL) {
  path <- check_path(path, operation)
  list(
    path = path,
    module = check_module(module, path, operation),
    segment = check_whole(segment, "segment", "a segment number", 1, path, operation),
    from_ms = check_whole(from_ms, "from_ms", "a time in milliseconds", 0, path, operation),
    to_ms = check_whole(to_ms, "to_ms", "a time in milliseconds", 0, path, operation),
    new_time_format = check_choice(time_format, c("old", "new"), "time_format", path, operation) == "new",
    rate = check_rate(rate, path, operation),
    lost_rows = check_choice(lost, c("drop", "na"), "lost", path, operation) == "na",
    invalid_na = check_choice(invalid, c("keep", "na"), "invalid", path, operation) == "na",
    keep = check_choice(errors, c("raise", "keep"), "errors", path, operation) == "keep"
  )
}
