#' Methods for log-concave fits
#'
#' Printing, summaries, log-likelihood, number of observations, quantiles,
#' the mean and median, the formula and refits of a fit returned by
#' [lcfit()].
#'
#' @param x,object a fit returned by [lcfit()] (for `print.summary.lcfit`, its
#'   summary).
#' @param probs probabilities of the quantiles.
#' @param digits number of significant digits to print.
#' @param na.rm not used (for compatibility with [stats::median()]).
#' @param formula. for `update`, changes to the formula, as in
#'   [stats::update.formula()] (`. ~ .` keeps it); only for a fit whose
#'   observations came as a formula.
#' @param evaluate for `update`, refit (the default) or return the call.
#' @param ... not used; for `update`, arguments of [lcfit()] to change
#'   (`subset = ...`, `weights = ...`, `engine = ...`; `NULL` removes one).
#' @return `print` returns its argument invisibly (with weights that do not
#'   add up to the number of observations, it gives their total beside it);
#'   `summary` an object of class `summary.lcfit`; `logLik` a `logLik` object
#'   whose `df` is the number of knots; `nobs` the number of observations
#'   with positive weight (rows, not the total weight, so that BIC differs
#'   between a fit to repeated values and one to the distinct values weighted
#'   by their counts);
#'   `quantile` the quantiles, named by their probabilities; `mean` and
#'   `median` the mean and median of the fitted distribution; `formula` the
#'   formula the observations came as (an error for a fit given them
#'   directly); `update` the refit (or its call). `confint` is an error that
#'   points to the intervals of [predict.lcfit()].
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' print(fit)
#' summary(fit)
#' logLik(fit)
#' nobs(fit)
#' quantile(fit, c(0.1, 0.9))
#' mean(fit)
#' median(fit)
#' formula(fit)
#' rt <- update(fit, subset = treatment == "RT")
#' @name lcfit-methods
NULL

#' @rdname lcfit-methods
#' @export
print.lcfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Log-concave maximum likelihood fit\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("\n", n_text(x$n, "observation"), weight_text(x$n, total_weight(x), digits), ", ",
      n_text(length(x$knots), "knot"),
      ", log-likelihood ",
      format(x$loglik, digits = digits + 3L), "\n", sep = "")
  tab <- data.frame(knot = x$knots, logdensity = x$logdens)
  print(format(tab, digits = digits), row.names = FALSE)
  cat(tail_text(x$tails, digits))
  cat(convergence_text(x))
  invisible(x)
}

# The weights are frequencies: where they do not add up to the number of
# observations (30 distinct values weighted by their counts of 100, say),
# the printout gives their total beside that number.
total_weight <- function(fit) sum(fit$observations$weight)

weight_text <- function(n, total, digits) {
  if (is.null(total) || abs(total - n) <= 1e-9 * max(1, total)) return("")
  paste0(" (total weight ", format(total, digits = digits + 3L), ")")
}

tail_text <- function(tails, digits) {
  one <- function(t, side) {
    if (is.null(t)) return(NULL)
    paste0(side, " tail: exponential, rate ", format(t$rate, digits = digits),
           ", mass ", format(t$mass, digits = digits), "\n")
  }
  paste0(one(tails$left, "Left"), one(tails$right, "Right"))
}

#' @rdname lcfit-methods
#' @export
summary.lcfit <- function(object, ...) {
  d <- object$dist
  quartiles <- lcdist_quantile(d, c(0.25, 0.5, 0.75))
  names(quartiles) <- c("25%", "50%", "75%")
  structure(list(
    call = object$call,
    loglik = object$loglik,
    knots = length(object$knots),
    mode = lcdist_mode(d),
    mean = lcdist_mean(d),
    quartiles = quartiles,
    tails = object$tails,
    convergence = object[c("converged", "iterations", "status", "engine", "max_gain",
                           "grad_norm")],
    n = object$n,
    total_weight = total_weight(object)
  ), class = "summary.lcfit")
}

#' @rdname lcfit-methods
#' @export
print.summary.lcfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Log-concave maximum likelihood fit\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("\nObservations:   ", x$n, weight_text(x$n, x$total_weight, digits), "\n", sep = "")
  cat("Log-likelihood: ", format(x$loglik, digits = digits + 3L), "\n", sep = "")
  cat("Knots:          ", x$knots, "\n", sep = "")
  cat("Mode:           ", format(x$mode, digits = digits), "\n", sep = "")
  cat("Mean:           ", format(x$mean, digits = digits), "\n", sep = "")
  cat("Quartiles:\n")
  print(signif(x$quartiles, digits))
  cat(tail_text(x$tails, digits))
  cat(convergence_text(x$convergence))
  invisible(x)
}

#' @rdname lcfit-methods
#' @export
logLik.lcfit <- function(object, ...) {
  structure(object$loglik, df = length(object$knots), nobs = object$n,
            class = "logLik")
}

#' @rdname lcfit-methods
#' @importFrom stats nobs
#' @export
nobs.lcfit <- function(object, ...) object$n

#' @rdname lcfit-methods
#' @export
quantile.lcfit <- function(x, probs = c(0.25, 0.5, 0.75), ...) {
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities in [0, 1]", call. = FALSE)
  }
  out <- lcdist_quantile(x$dist, probs)
  names(out) <- if (length(probs)) {
    paste0(format(100 * probs, trim = TRUE, digits = 7L), "%")
  } else {
    character()
  }
  out
}

#' @rdname lcfit-methods
#' @export
mean.lcfit <- function(x, ...) lcdist_mean(x$dist)

#' @rdname lcfit-methods
#' @importFrom stats median
#' @export
median.lcfit <- function(x, na.rm = FALSE, ...) lcdist_quantile(x$dist, 0.5)

#' @rdname lcfit-methods
#' @param parm,level not used: a fit without covariates has no coefficients.
#' @export
confint.lcfit <- function(object, parm, level = 0.95, ...) {
  stop("an lcfit fit has no coefficients: predict(fit, times, interval = \"confidence\") ",
       "gives intervals for its survival, distribution function, density and quantiles, ",
       "and lcboot() bootstrap ones", call. = FALSE)
}

#' @rdname lcfit-methods
#' @export
formula.lcfit <- function(x, ...) {
  if (is.null(x$formula)) {
    stop("the fit has no formula: lcfit() was given its observations directly", call. = FALSE)
  }
  x$formula
}

#' @rdname lcfit-methods
#' @importFrom stats update
#' @export
update.lcfit <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  if (!missing(formula.)) call$y <- stats::update.formula(formula(object), formula.)
  extras <- match.call(expand.dots = FALSE)$...
  if (length(extras)) {
    existing <- !is.na(match(names(extras), names(call)))
    for (a in names(extras)[existing]) call[[a]] <- extras[[a]]
    if (any(!existing)) call <- as.call(c(as.list(call), extras[!existing]))
  }
  if (evaluate) eval(call, parent.frame()) else call
}

# A count with its noun, singular for one: "1 knot", "3 knots".
n_text <- function(n, noun) paste0(n, " ", noun, if (n != 1) "s")
