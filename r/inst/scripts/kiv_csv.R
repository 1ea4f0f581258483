# kiv_read or kiv_events of a file, written as CSV on standard output, for a comparison of the
# package with the other front ends and for shell pipelines:
#
#   Rscript "$(Rscript -e 'cat(system.file("scripts", "kiv_csv.R", package = "kivfile"))')" \
#       read FILE [segment=1] [from_ms=0] [to_ms=1000] [time_format=new] [rate=50] \
#       [lost=na] [invalid=na] [columns=a,b] [errors=keep] [module=PATH]
#   Rscript .../kiv_csv.R events FILE [segment=...] ...
#
# Numbers are written with 17 significant digits, so that each reads back as the same double;
# logical values as true and false, NA as an empty field, and only texts quoted. The exit status is 0 after a read,
# 2 for a usage error, 4 for a damaged file and 3 for any other failure, the message on
# standard error.
arguments <- commandArgs(trailingOnly = TRUE)

fail <- function(status, message) {
  cat("kiv_csv: ", message, "\n", sep = "", file = stderr())
  quit(save = "no", status = status)
}

if (length(arguments) < 2 || !arguments[1] %in% c("read", "events")) {
  fail(2, "usage: kiv_csv.R read|events FILE [name=value ...]")
}
numeric_options <- c("segment", "from_ms", "to_ms", "rate")
text_options <- c("time_format", "lost", "invalid", "columns", "errors", "module")
options <- list()
for (pair in arguments[-(1:2)]) {
  name <- sub("=.*", "", pair)
  value <- sub("^[^=]*=", "", pair)
  if (!grepl("=", pair, fixed = TRUE) || !name %in% c(numeric_options, text_options)) {
    fail(2, paste0("\"", pair, "\" is not an option; the options are ",
                   paste(c(numeric_options, text_options), collapse = ", "), ", each as name=value"))
  }
  options[[name]] <- if (name %in% numeric_options) {
    number <- suppressWarnings(as.numeric(value))
    if (is.na(number)) fail(2, paste0(name, " takes a number, got \"", value, "\""))
    number
  } else if (name == "columns") {
    strsplit(value, ",", fixed = TRUE)[[1]]
  } else {
    value
  }
}

read <- if (arguments[1] == "read") kivfile::kiv_read else kivfile::kiv_events
if (arguments[1] == "events" && (!is.null(options$lost) || !is.null(options$invalid) || !is.null(options$columns))) {
  fail(2, "events takes no lost, invalid or columns")
}
table <- tryCatch(
  withCallingHandlers(do.call(read, c(list(arguments[2]), options)), kivfile_damaged_warning = function(w) {
    cat("kiv_csv: ", conditionMessage(w), "\n", sep = "", file = stderr())
    invokeRestart("muffleWarning")
  }),
  kivfile_usage = function(e) fail(2, conditionMessage(e)),
  kivfile_damaged = function(e) fail(4, conditionMessage(e)),
  kivfile_error = function(e) fail(3, conditionMessage(e))
)

columns <- lapply(table, function(column) {
  text <- if (is.double(column)) {
    sprintf("%.17g", column)
  } else if (is.logical(column)) {
    ifelse(column, "true", "false")
  } else {
    as.character(column)
  }
  text[is.na(column)] <- NA
  text
})
frame <- structure(columns, class = "data.frame", row.names = .set_row_names(nrow(table)))
# Only texts are quoted, so that a number or a logical reads back as itself.
utils::write.csv(frame, stdout(), row.names = FALSE, na = "", quote = which(vapply(table, is.character, logical(1))))
