#' Bootstrap a log-concave fit
#'
#' Refits a fit of [lcph()] or [lcfit()] to `B` resamples of its
#' observations and returns bootstrap standard errors and percentile
#' intervals for the coefficients (of an `lcph` fit) and for survival
#' probabilities at given times (and covariates).
#'
#' **Resampling.** An `lcph` fit is refitted to `B` samples of its rows drawn
#' with replacement (the rows of `data` that the fit used, after `subset` and
#' `na.action`); an `lcfit` fit to samples of its observations, its weights
#' read as frequencies (they must then be whole numbers). Each refit calls
#' [lcph()] or [lcfit()] with the arguments of the fit's own call, so it uses
#' the same settings and whatever method those functions use by default.
#'
#' **Parallel and distributed.** The refits run through
#' [future.apply::future_lapply()], so the [future::plan()] in force decides
#' where: `plan(sequential)` in this R session, `plan(multisession, workers =
#' 4)` or `plan(multicore)` on this machine, `plan(cluster, workers = ...)`
#' on other machines, or a scheduler through future.batchtools, with no
#' change to the call. Random numbers come from parallel-safe streams set up
#' by `future.seed`: the same seed gives the same resamples and results
#' whatever the plan and the number of workers. Each worker is sent only
#' what a refit needs (the rows the fit used, of the columns its formula
#' names, and the call's settings: no function or environment, so nothing
#' else of the session where the fit was made), loads tarvemix (without
#' attaching it) on its first refit, and returns the values as plain
#' vectors. The resamples go out in two chunks per worker that the workers
#' take as they become free, so that a few slow refits do not hold up the
#' rest. Workers that are started afresh cost about a second each before
#' their first refit (starting R, loading tarvemix and its imports), paid
#' once in parallel; a plan kept for several calls pays it once.
#'
#' **Formula.** A refit evaluates the fit's formula in the resampled rows,
#' with its functions looked up from tarvemix (which provides
#' [survival::Surv()]) and base R, then in the global environment and search
#' path of the process that refits. Workers have R's default packages and
#' tarvemix at hand, not what this session attached or defined: call other
#' packages' functions as `pkg::f()`.
#'
#' **Progress** is reported through progressr: wrap the call in
#' `progressr::with_progress()` or set `progressr::handlers(global = TRUE)`.
#'
#' **Interrupts.** Ctrl-C stops `lcboot()` in this session at once. On a
#' plan with workers (`multisession`, `cluster`) the workers are left with
#' the resamples already sent to them, and the next call on that plan (of
#' `lcboot()` or of anything else that uses futures) can wait for them
#' without end; setting the plan again, such as
#' `future::plan(future::multisession, workers = 4)`, starts fresh workers.
#'
#' **Failures.** A refit that fails (an error, or coefficients it could not
#' estimate, as when a resample lacks a level of a factor) is counted, its
#' message kept, and it takes no part in the standard errors and intervals;
#' `lcboot` warns when any failed, and `print` shows the count. Warnings of
#' the refits are counted and kept the same way, without stopping them. A
#' coefficient that the fit itself left `NA` (aliased) is `NA` throughout.
#'
#' @param fit a fit returned by [lcph()] or [lcfit()].
#' @param B number of resamples.
#' @param times optional times at which to bootstrap the survival
#'   probability.
#' @param newdata for an `lcph` fit with `times`: a data frame of covariate
#'   values, one survival curve per row; by default the baseline (covariates
#'   0).
#' @param level confidence level of the percentile intervals.
#' @param seed passed to [future.apply::future_lapply()] as `future.seed`:
#'   `TRUE` (streams drawn from the current random number state, so
#'   [set.seed()] makes the result reproducible) or an integer seed.
#' @param ... not used; naming an unknown argument is an error.
#' @return An object of class `lcboot`, a list with
#'   \item{estimate}{the fit's own values of the bootstrapped quantities
#'     (coefficients first, then survival probabilities).}
#'   \item{replicates}{a `B`-row matrix of their values in the resamples,
#'     `NA` in the rows of failed resamples.}
#'   \item{se, lower, upper}{bootstrap standard errors and percentile
#'     interval ends, from the resamples that did not fail.}
#'   \item{info_se}{the standard errors from the observed information
#'     ([vcov.lcph()], [predict.lcph()], [predict.lcfit()]) for comparison;
#'     `NA` where not available.}
#'   \item{failed, errors}{the number of failed resamples and their
#'     messages.}
#'   \item{warned, warnings}{the number of resamples whose refit warned and
#'     the distinct messages.}
#'   \item{seconds}{the time each refit took.}
#'   \item{n_coef}{how many of the quantities are coefficients (0 for an
#'     [lcfit()] fit).}
#'   \item{B, level, times, newdata}{as given.}
#'   \item{fit_call, call}{the call of the fit and that of `lcboot()`.}
#' @seealso [confint.lcboot()]; [predict.lcph()] and [predict.lcfit()] for
#'   intervals from the observed information.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' set.seed(1)
#' bt <- lcboot(fit, B = 20, times = c(12, 24),
#'              newdata = data.frame(treatment = "RCT"))
#' bt
#' confint(bt)
#' \donttest{
#' # On 2 local workers, with a progress bar:
#' future::plan(future::multisession, workers = 2)
#' set.seed(1)
#' bt2 <- progressr::with_progress(lcboot(fit, B = 20))
#' future::plan(future::sequential)
#' }
#' @export
lcboot <- function(fit, B = 200, times = NULL, newdata = NULL, level = 0.95,
                   seed = TRUE, ...) {
  call <- match.call()
  if ("R" %in% ...names()) {
    stop("lcboot() got `R` it does not use: the number of resamples is `B`", call. = FALSE)
  }
  check_predict_dots(list(...), "lcboot")
  if (!inherits(fit, "lcph") && !inherits(fit, "lcfit")) {
    stop("`fit` must be a fit returned by lcph() or lcfit(), not ", class(fit)[1L],
         call. = FALSE)
  }
  if (!is.numeric(B) || length(B) != 1L || is.na(B) || B < 2 || B != round(B)) {
    stop("`B` must be a whole number of at least 2", call. = FALSE)
  }
  B <- as.integer(B)
  if (!is.null(times)) check_times_any(times, inherits(fit, "lcph"))
  if (!is.null(newdata)) {
    if (!inherits(fit, "lcph")) stop("`newdata` is used only with an lcph fit", call. = FALSE)
    if (is.null(times)) stop("`newdata` needs `times`", call. = FALSE)
    if (!is.data.frame(newdata) || !nrow(newdata)) {
      stop("`newdata` must be a data frame with at least one row, not ",
           if (is.data.frame(newdata)) "one without rows" else class(newdata)[1L], call. = FALSE)
    }
  }
  check_level(level)
  if (!(isTRUE(seed) || (is.numeric(seed) && length(seed) == 1L && !is.na(seed)))) {
    stop("`seed` must be TRUE or one integer", call. = FALSE)
  }

  task <- bootstrap_task(fit, times, newdata, parent.frame())
  estimate <- bootstrap_value(fit, task$statistic)
  info_se <- information_se(fit, times, newdata, length(estimate))

  progress <- progressr::progressor(steps = B)
  # The random streams belong to the resamples (future.seed gives each its
  # own), so the chunking does not change the result.
  runs <- future.apply::future_lapply(seq_len(B), run_bootstrap_task, task = task,
                                      progress = progress, future.seed = seed,
                                      future.scheduling = bootstrap_scheduling(B))

  m <- length(estimate)
  reps <- matrix(NA_real_, B, m, dimnames = list(NULL, names(estimate)))
  errors <- vapply(runs, function(r) {
    e <- attr(r, "error", exact = TRUE)
    if (is.null(e)) NA_character_ else e
  }, character(1))
  ok <- is.na(errors)
  for (b in which(ok)) reps[b, ] <- runs[[b]][seq_len(m)]
  failed <- sum(!ok)
  if (failed == B) {
    stop("every one of the ", B, " refits failed; the first said: ", errors[1L],
         call. = FALSE)
  }
  if (failed) {
    warning(failed, " of ", B, " bootstrap refits failed and are left out (",
            names(sort(table(errors[!ok]), decreasing = TRUE))[1L], ")", call. = FALSE)
  }
  warns <- lapply(runs, function(r) attr(r, "warnings", exact = TRUE))
  a <- (1 - level) / 2
  ends <- percentile_ends(reps[ok, , drop = FALSE], a)
  structure(list(
    estimate = estimate,
    replicates = reps,
    se = apply(reps[ok, , drop = FALSE], 2L, stats::sd),
    lower = ends$lower,
    upper = ends$upper,
    info_se = info_se,
    failed = failed,
    errors = errors[!ok],
    warned = sum(lengths(warns) > 0L),
    warnings = unique(unlist(warns)),
    seconds = vapply(runs, function(r) r[[length(r)]], numeric(1)),
    B = B,
    level = level,
    times = times,
    newdata = newdata,
    n_coef = if (inherits(fit, "lcph")) length(fit$coefficients) else 0L,
    fit_call = fit$call,
    call = call
  ), class = "lcboot")
}

check_times_any <- function(times, survival_times) {
  check_not_empty(times, "times", "time")
  if (!is.numeric(times) || anyNA(times) || any(!is.finite(times))) {
    stop("`times` must be finite numbers, without NA", call. = FALSE)
  }
  if (survival_times && any(times < 0)) stop("`times` must not be below 0", call. = FALSE)
}

percentile_ends <- function(reps, a) {
  q <- function(p) {
    apply(reps, 2L, function(v) {
      if (anyNA(v)) NA_real_ else stats::quantile(v, probs = p, names = FALSE, type = 7L)
    })
  }
  list(lower = q(a), upper = q(1 - a))
}

# The arguments of a fit's call other than those that select its data,
# evaluated now where the fit was made, so that refits elsewhere need only
# their values.
call_arguments <- function(call, env, drop, engine = NULL) {
  args <- as.list(call)[-1L]
  args <- args[!names(args) %in% drop]
  args <- lapply(args, eval, envir = env)
  # The engine the fit used, also where the session's default differs
  # (other workers, or options(tarvemix.engine) changed since).
  if (!is.null(engine)) args$engine <- engine
  args
}

# What a refit needs, and nothing of the fit itself: the resampled rows or
# observations, the call's settings, what to compute from the refit and the
# names of the results. It goes to the workers with every chunk, so it holds
# data only: no function or environment (see run_bootstrap_task).
bootstrap_task <- function(fit, times, newdata, env) {
  task <- list(
    resample = if (inherits(fit, "lcph")) lcph_resample_task(fit, env) else
      lcfit_resample_task(fit, env),
    statistic = bootstrap_statistic_task(fit, times, newdata))
  task$names <- names(bootstrap_value(fit, task$statistic))
  task
}

# The function future_lapply sends with every chunk. Its environment is the
# global one and it finds the refit in the package by name, on the worker:
# a function of the package's namespace among the globals (as FUN or in the
# task) is unserialized while the main session waits for the worker to
# answer, and unserializing it loads the package there, so cold workers
# loaded it one after the other (about a second each) instead of all at
# once. The package is loaded, not attached: nothing is added to the
# workers' search path.
run_bootstrap_task <- function(b, task, progress) {
  refit <- get("bootstrap_refit", envir = asNamespace("tarvemix"), inherits = FALSE)
  refit(b, task, progress)
}
environment(run_bootstrap_task) <- globalenv()

# Chunks of resamples per worker. Each future costs the main session a few
# round trips to its worker and the worker the future's own set-up, so fewer
# chunks cost less; more chunks let the workers even out the slow refits
# (refit times can be heavy-tailed: with the Newton engine at n = 500 the
# largest of 200 took 20 times the median) by taking new chunks as they
# become free. Two per worker, each of at least 2 resamples, did best among
# 1, 2, 3, 4, 6 and 25 per worker on 4 workers.
bootstrap_scheduling <- function(B) {
  workers <- tryCatch(future::nbrOfWorkers(), error = function(e) 1L)
  if (!is.finite(workers) || workers <= 1L) return(1)
  min(2, max(1, B / (2 * workers)))
}

# One refit, on a worker: resample, refit, compute the statistic. Returns
# the values followed by the seconds the refit took, as one numeric vector;
# an error (the resample's failure) and the refit's distinct warnings ride
# along as attributes, present only when there are any.
bootstrap_refit <- function(b, task, progress) {
  started <- proc.time()[["elapsed"]]
  warned <- character()
  error <- NULL
  value <- tryCatch(
    withCallingHandlers({
      v <- bootstrap_value(bootstrap_resample_fit(task$resample), task$statistic)
      if (length(v) != length(task$names) || !identical(names(v), task$names)) {
        stop("the refit gave other quantities than the fit", call. = FALSE)
      }
      unname(v)
    }, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) {
      error <<- conditionMessage(e)
      rep(NA_real_, length(task$names))
    })
  progress()
  out <- c(value, proc.time()[["elapsed"]] - started)
  if (!is.null(error)) attr(out, "error") <- error
  if (length(warned)) attr(out, "warnings") <- unique(warned)
  out
}

# The refit of one resample drawn as the task says.
bootstrap_resample_fit <- function(task) {
  if (identical(task$kind, "lcph")) {
    n <- nrow(task$data)
    resample <- task$data[sample.int(n, n, replace = TRUE), , drop = FALSE]
    # The formula travels without its environment; its functions (Surv()
    # and those of base R) are looked up from the package here, the same on
    # every worker as in this session.
    formula <- task$formula
    environment(formula) <- new.env(parent = topenv())
    do.call(lcph, c(list(formula = formula, data = resample), task$args))
  } else {
    counts <- as.vector(stats::rmultinom(1L, task$n, task$prob))
    keep <- counts > 0
    do.call(lcfit, c(list(y = task$ends[keep, , drop = FALSE], weights = counts[keep],
                          support = task$support), task$args))
  }
}

# Resampling of an lcph fit: the rows of its data that the fit used, with
# the columns its formula names (all of them for a formula with `.`).
lcph_resample_task <- function(fit, env = parent.frame(2L)) {
  call <- fit$call
  if (!is.null(environment(fit$terms))) env <- environment(fit$terms)
  formula <- eval(call$formula, env)
  data <- if (is.null(call$data)) {
    stats::get_all_vars(formula, environment(formula))
  } else {
    as.data.frame(eval(call$data, env))
  }
  rows <- rownames(fit$model)
  if (!all(rows %in% rownames(data))) {
    stop("cannot find the rows of the fit in its data: was `data` changed since the fit?",
         call. = FALSE)
  }
  vars <- all.vars(formula)
  columns <- if ("." %in% vars) names(data) else intersect(names(data), vars)
  data <- data[rows, columns, drop = FALSE]
  # Plain row numbers serialize in a few bytes where the names of the rows
  # (one string each) would make up much of what is sent.
  rownames(data) <- NULL
  # The formula's environment (where the fit was made, perhaps a function's
  # frame with all its objects) would be serialized with the formula.
  environment(formula) <- emptyenv()
  list(kind = "lcph", data = data, formula = formula,
       args = call_arguments(call, env, c("formula", "data", "subset", "na.action"), fit$engine))
}

# Resampling of an lcfit fit: its collapsed observations, drawn with
# probabilities given by their weights.
lcfit_resample_task <- function(fit, env = parent.frame(2L)) {
  obs <- fit$observations
  obs <- obs[obs$weight > 0, , drop = FALSE]
  if (any(obs$weight != round(obs$weight))) {
    stop("lcboot() resamples the weights of an lcfit fit as frequencies: ",
         "they must be whole numbers", call. = FALSE)
  }
  n <- sum(obs$weight)
  list(kind = "lcfit", ends = cbind(left = obs$left, right = obs$right), n = n,
       prob = obs$weight / n, support = fit$support,
       args = call_arguments(fit$call, env, c("y", "data", "weights", "subset", "support"),
                             fit$engine))
}

# The quantities bootstrapped: the coefficients of an lcph fit, then the
# survival probabilities at `times` (for each row of `newdata`).
bootstrap_statistic_task <- function(fit, times, newdata) {
  if (inherits(fit, "lcph")) {
    coef_names <- names(fit$coefficients)
    rows <- if (is.null(newdata)) "baseline" else as.character(seq_len(nrow(newdata)))
    surv_names <- if (!is.null(times)) {
      paste0("S(", rep(format(times, trim = TRUE), each = length(rows)), ")",
             if (length(rows) > 1L || !is.null(newdata)) paste0("[", rows, "]"))
    }
    # A coefficient the fit itself left NA (aliased) stays NA; a refit that
    # cannot estimate one of the others fails.
    list(kind = "lcph", coef_names = coef_names, surv_names = surv_names, times = times,
         newdata = newdata, estimated = !is.na(fit$coefficients))
  } else {
    if (is.null(times)) stop("an lcfit fit needs `times` to bootstrap", call. = FALSE)
    list(kind = "lcfit", times = times, names = paste0("S(", format(times, trim = TRUE), ")"))
  }
}

bootstrap_value <- function(f, spec) {
  if (identical(spec$kind, "lcph")) {
    cf <- f$coefficients[spec$coef_names]
    if (anyNA(cf[spec$estimated])) {
      stop("the refit could not estimate every coefficient", call. = FALSE)
    }
    s <- if (!is.null(spec$times)) {
      lp <- if (is.null(spec$newdata)) {
        c(baseline = 0)
      } else {
        new_linear_predictors(f, spec$newdata, stats::na.fail)
      }
      as.vector(survival_matrix(f$dist, lp, as.double(spec$times)))
    }
    stats::setNames(c(cf, s), c(spec$coef_names, spec$surv_names))
  } else {
    stats::setNames(lcdist_cdf(f$dist, as.double(spec$times), lower.tail = FALSE), spec$names)
  }
}

# Standard errors of the same quantities from the observed information.
information_se <- function(fit, times, newdata, m) {
  out <- tryCatch(suppressWarnings({
    if (inherits(fit, "lcph")) {
      s <- if (!is.null(times)) {
        pr <- if (is.null(newdata)) {
          lcph_plot_bands(fit, NULL, c(baseline = 0), as.double(times), 0.95)$se
        } else {
          predict(fit, newdata, type = "survival", times = times, se.fit = TRUE,
                  na.action = stats::na.fail)$se.fit
        }
        as.vector(pr)
      }
      c(sqrt(diag(vcov(fit))), s)
    } else {
      as.vector(predict(fit, times, se.fit = TRUE)$se.fit)
    }
  }), error = function(e) rep(NA_real_, m))
  if (length(out) != m) out <- rep(NA_real_, m)
  out
}

#' Methods for bootstrap results
#'
#' @param x,object a result of [lcboot()] (for `print.summary.lcboot`, its
#'   summary).
#' @param parm quantities: names or positions; all by default.
#' @param level confidence level of the percentile intervals.
#' @param digits number of significant digits to print.
#' @param ... not used.
#' @return `print` returns its argument invisibly; `summary` an object of
#'   class `summary.lcboot` holding the table of estimates, bootstrap and
#'   information standard errors and percentile intervals; `confint` a
#'   matrix of percentile intervals, one row per quantity.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' set.seed(2)
#' bt <- lcboot(fit, B = 20)
#' summary(bt)
#' confint(bt, level = 0.9)
#' @name lcboot-methods
NULL

#' @rdname lcboot-methods
#' @export
confint.lcboot <- function(object, parm, level = object$level, ...) {
  check_level(level)
  nm <- names(object$estimate)
  parm <- resolve_parm(if (missing(parm)) NULL else parm, nm, "quantities",
                       "bootstrapped quantity")
  a <- (1 - level) / 2
  ok <- !is.na(object$replicates[, 1L])
  ends <- percentile_ends(object$replicates[ok, parm, drop = FALSE], a)
  ci <- cbind(ends$lower, ends$upper)
  dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE,
                                          scientific = FALSE, digits = 3L), "%"))
  ci
}

#' @rdname lcboot-methods
#' @export
summary.lcboot <- function(object, ...) {
  pct <- format(100 * object$level, trim = TRUE, digits = 3L)
  tab <- cbind(estimate = object$estimate, "boot se" = object$se,
               "info se" = object$info_se, lower = object$lower, upper = object$upper)
  colnames(tab)[4:5] <- paste0(c("lower ", "upper "), pct, "%")
  structure(list(fit_call = object$fit_call, B = object$B, failed = object$failed,
                 errors = object$errors, warned = object$warned,
                 warnings = object$warnings, table = tab, n_coef = object$n_coef),
            class = "summary.lcboot")
}

#' @rdname lcboot-methods
#' @export
print.summary.lcboot <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Bootstrap of a log-concave fit\n")
  if (!is.null(x$fit_call)) {
    cat("Fit: ", paste(deparse(x$fit_call), collapse = "\n"), "\n", sep = "")
  }
  cat(x$B, " resamples", sep = "")
  if (x$failed) {
    top <- names(sort(table(x$errors), decreasing = TRUE))[1L]
    cat(", ", x$failed, " failed (left out; most often: ", top, ")", sep = "")
  } else {
    cat(", none failed")
  }
  if (x$warned) cat(", ", x$warned, " with warnings (their messages: $warnings)", sep = "")
  cat("\n\n")
  tab <- x$table
  is_coef <- seq_len(nrow(tab)) <= x$n_coef
  if (any(is_coef)) {
    cat("Coefficients:\n")
    # Each column formatted on its own, as in a coefficient table: rounding
    # first would print padded zeros in place of the values' digits.
    print(tab[is_coef, , drop = FALSE], digits = digits)
  }
  if (any(!is_coef)) {
    if (any(is_coef)) cat("\n")
    cat("Survival probabilities:\n")
    print(tab[!is_coef, , drop = FALSE], digits = digits)
  }
  invisible(x)
}

#' @rdname lcboot-methods
#' @export
print.lcboot <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  print(summary(x), digits = digits)
  invisible(x)
}
