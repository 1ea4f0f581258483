# The files the tests read: the bundled samples (KIVFILE_SAMPLES), the files that the project's
# fixture program writes (KIVFILE_MAKE_FIXTURES), and the command kivfile (KIVFILE_CLI) whose
# export the reads are compared with. ctest's r_kivfile_check sets all three; without them the
# tests fail rather than pass on nothing.

required_variable <- function(name) {
  value <- Sys.getenv(name)
  if (!nzchar(value)) stop(name, " is not set (run the tests through ctest: r_kivfile_check)")
  value
}

fixture_folder <- local({
  folder <- NULL
  function() {
    if (is.null(folder)) {
      written <- tempfile("fixtures")
      dir.create(written)
      status <- system2(required_variable("KIVFILE_MAKE_FIXTURES"), shQuote(written), stdout = FALSE)
      if (status != 0) stop("the fixture program failed with status ", status)
      folder <<- written
    }
    folder
  }
})

fixture <- function(name) {
  path <- file.path(fixture_folder(), name)
  if (!file.exists(path)) stop(name, " is not written by this build")
  path
}

sample_file <- function(name) {
  path <- file.path(required_variable("KIVFILE_SAMPLES"), name)
  if (!file.exists(path)) stop("the bundled sample ", name, " is missing")
  path
}

refused_files <- c("tiny.dat", "unknown.dat", "no_header.csv", "zaltor_bad_offset.eyd", "zaltor_out_of_sync.eyd")
damaged_files <- c("damaged_mirvex.dat", "damaged_vistrel.csv", "damaged_zaltor.eyd")

# Every file the library reads to its end: the samples and the sound fixtures.
readable_files <- function() {
  samples <- list.files(required_variable("KIVFILE_SAMPLES"), pattern = "\\.(eyd|ehd|csv)$", full.names = TRUE)
  if (length(samples) < 4) stop("expected the four bundled samples")
  written <- list.files(fixture_folder(), full.names = TRUE)
  c(samples, written[!basename(written) %in% c(refused_files, damaged_files)])
}

# kivfile export of a file as TSV: the names, the rows as a character matrix (fields
# unescaped), the exit status and the text on standard error.
cli_export <- function(path, arguments = character()) {
  err <- tempfile()
  on.exit(unlink(err))
  out <- suppressWarnings(system2(required_variable("KIVFILE_CLI"),
                                  c("export", shQuote(path), "--format", "tsv", arguments),
                                  stdout = TRUE, stderr = err))
  status <- attr(out, "status")
  fields <- function(line) {
    # The sentinel keeps a last empty field, which strsplit would drop.
    parts <- strsplit(paste0(line, "\t."), "\t", fixed = TRUE)[[1]]
    parts <- parts[-length(parts)]
    parts <- gsub("\\\\", "\001", parts, fixed = TRUE)
    parts <- gsub("\\t", "\t", gsub("\\n", "\n", gsub("\\r", "\r", parts, fixed = TRUE), fixed = TRUE), fixed = TRUE)
    gsub("\001", "\\", parts, fixed = TRUE)
  }
  names <- if (length(out) > 0) fields(out[1]) else character()
  rows <- lapply(out[-1], fields)
  cells <- matrix(as.character(unlist(rows)), ncol = length(names), byrow = TRUE)
  list(names = names, cells = cells, status = if (is.null(status)) 0L else status,
       stderr = paste(readLines(err, warn = FALSE), collapse = "\n"))
}

# A number rounded to single precision: the export writes a float item by its shortest text as
# a float, and kiv_read gives the float's exact value.
as_float <- function(x) readBin(writeBin(x, raw(), size = 4), "double", n = length(x), size = 4)

# Where a column of kiv_read differs from the export's texts of the same column, or "".
column_difference <- function(value, text) {
  if (length(value) != length(text)) return(paste(length(value), "rows for", length(text)))
  same <- if (is.logical(value)) {
    !is.na(value) & text == ifelse(value, "true", "false")
  } else if (is.integer(value)) {
    !is.na(value) & text == as.character(value)
  } else if (is.double(value)) {
    special <- tolower(text) %in% c("nan", "-nan", "inf", "-inf")
    parsed <- suppressWarnings(as.numeric(text))
    ifelse(special, (is.nan(value) & tolower(text) %in% c("nan", "-nan")) |
             (is.infinite(value) & tolower(text) == ifelse(value > 0, "inf", "-inf")),
           !is.na(value) & !is.na(parsed) & (parsed == value | as_float(parsed) == value))
  } else {
    !is.na(value) & text == value
  }
  if (all(same)) return("")
  row <- which(!same)[1]
  paste0("row ", row, ": ", format(value[row], digits = 17), " against \"", text[row], "\"")
}

expect_same_as_export <- function(read, export, what) {
  columns <- setdiff(names(read), "recording_time")
  expect_identical(columns, export$names, label = paste(what, "columns"))
  for (k in seq_along(export$names)) {
    difference <- column_difference(read[[columns[k]]], export$cells[, k])
    expect(difference == "", paste0(what, ", column ", columns[k], ": ", difference))
  }
}
