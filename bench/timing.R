# Alternating wall-clock timing of several contenders on the same data.

# `contenders` is a named list of functions without arguments, each fitting
# the same data.  Run r (1-based) starts with contender ((r - 1) mod k) + 1
# and goes round, so no contender always runs first or last.  A contender
# that fails stops being timed and keeps its error message; one whose runs
# took `budget` seconds in total stops after its current run.
# Returns, per contender: times (seconds), median, result (of the last run),
# error (NULL or a message), capped (TRUE if the budget ended its runs),
# warnings (the distinct warning messages of its runs, which are muffled).
time_alternating <- function(contenders, reps, budget = Inf) {
  k <- length(contenders)
  state <- lapply(contenders, function(f)
    list(times = numeric(0), result = NULL, error = NULL, capped = FALSE,
         warnings = character(0)))
  for (r in seq_len(reps)) {
    order <- ((seq_len(k) + r - 2) %% k) + 1
    for (i in order) {
      s <- state[[i]]
      if (!is.null(s$error) || s$capped) next
      gc(FALSE)
      t0 <- proc.time()[["elapsed"]]
      warned <- character(0)
      res <- tryCatch(
        withCallingHandlers(list(value = quietly(contenders[[i]]())),
                            warning = function(w) {
                              warned <<- c(warned, one_line(conditionMessage(w)))
                              invokeRestart("muffleWarning")
                            }),
        error = function(e) list(error = conditionMessage(e)))
      s$warnings <- unique(c(s$warnings, warned))
      t1 <- proc.time()[["elapsed"]]
      if (!is.null(res$error)) {
        s$error <- one_line(res$error)
      } else {
        s$times <- c(s$times, t1 - t0)
        s$result <- res$value
        if (sum(s$times) >= budget && r < reps) s$capped <- TRUE
      }
      state[[i]] <- s
    }
  }
  lapply(state, function(s) {
    s$median <- if (length(s$times)) stats::median(s$times) else NA_real_
    s
  })
}

one_line <- function(msg) {
  msg <- gsub("[[:space:]]+", " ", paste(msg, collapse = " "))
  if (nchar(msg) > 160) paste0(substr(msg, 1, 157), "...") else msg
}

# Fitted slope of log(time) on log(n), with its standard error; NA with
# fewer than two usable points.
loglog_slope <- function(n, seconds) {
  ok <- is.finite(seconds) & seconds > 0
  if (sum(ok) < 2) return(c(slope = NA_real_, se = NA_real_))
  fit <- stats::lm(log(seconds[ok]) ~ log(n[ok]))
  co <- suppressWarnings(summary(fit))$coefficients  # exact fits warn
  c(slope = co[2, 1], se = if (nrow(co) > 1 && ncol(co) > 1 && sum(ok) > 2) co[2, 2] else NA_real_)
}
